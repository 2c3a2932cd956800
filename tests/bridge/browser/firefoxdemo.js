// The bridge's demo page in Debian's headless firefox-esr (WebDriver BiDi):
// waits for the page to be connected, clicks ReadCard and reports what the
// page shows. Last line: "RESULT {json}".
// Usage: node --experimental-websocket firefoxdemo.js PAGE_URL WORK_DIR
// Exit codes: 0 done, 1 the page misbehaved, 77 firefox cannot start here.
"use strict";

const path = require("path");
const { launchFirefox } = require("./firefox");

const CANNOT_START = 77;

const READ = `(async () => {
    const until = async (test) => {
        for (let i = 0; i < 300 && !test(); ++i)
            await new Promise((resolve) => setTimeout(resolve, 100));
        return test();
    };
    const button = document.getElementById("ReadCard");
    if (!await until(() => !button.disabled))
        return JSON.stringify({ connected: false, status: document.getElementById("status").textContent });
    button.click();
    await until(() => document.getElementById("field-CardNo").textContent !== "");
    return JSON.stringify({
        connected: true,
        name: document.getElementById("field-Name").textContent,
        cardNo: document.getElementById("field-CardNo").textContent,
        verdict: document.getElementById("result-verdict").textContent,
        value: document.getElementById("result-value").textContent,
    });
})()`;

async function main() {
    const [page, work] = process.argv.slice(2);
    if (!page || !work) {
        console.error("usage: node firefoxdemo.js PAGE_URL WORK_DIR");
        return 2;
    }
    const firefox = await launchFirefox(path.join(work, "profile"), path.join(work, "home"), {});
    if (!firefox)
        return CANNOT_START;
    try {
        const tab = await firefox.newTab(page);
        console.log("RESULT " + await firefox.evaluate(tab, READ));
        return 0;
    } catch (error) {
        console.log("FAILED " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await firefox.close();
    }
}

main().then((code) => process.exit(code), (error) => {
    console.log("FAILED " + error);
    process.exit(1);
});
