// Opens the bridge's demo page in Debian's headless chromium, clicks ReadCard
// and reports what the page shows as one line "RESULT {json}"; saves a
// screenshot. Usage: node readcard.js PAGE_URL SCREENSHOT_PNG
// Exit codes: 0 done, 1 the page misbehaved, 77 chromium cannot start here.
"use strict";

const { chromium } = require("playwright-core");

const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const CANNOT_START = 77;
const STEP_MS = 30000;

// Without the network flags chromium reaches for Google's services, which
// this machine's closed network refuses.
const FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

async function imageSize(page, selector) {
    return page.$eval(selector, (img) => ({
        loaded: img.complete && img.naturalWidth > 0,
        width: img.naturalWidth,
        height: img.naturalHeight,
    }));
}

async function main() {
    const [pageUrl, screenshot] = process.argv.slice(2);
    if (!pageUrl || !screenshot) {
        console.error("usage: node readcard.js PAGE_URL SCREENSHOT_PNG");
        return 2;
    }
    let browser;
    try {
        // A fresh profile every run: playwright passes a new --user-data-dir.
        browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS, timeout: STEP_MS });
    } catch (error) {
        console.log("chromium cannot start here (" + CHROMIUM + "): " + String(error.message).split("\n")[0]);
        return CANNOT_START;
    }
    try {
        const page = await browser.newPage({ viewport: { width: 1100, height: 1000 } });
        const problems = [];
        page.on("pageerror", (error) => problems.push("page error: " + error.message));
        page.on("console", (message) => {
            if (message.type() === "error")
                problems.push("console: " + message.text());
        });
        await page.goto(pageUrl, { timeout: STEP_MS });
        await page.waitForSelector("#status.up", { timeout: STEP_MS });
        await page.click("#ReadCard", { timeout: STEP_MS });
        // Done when the answer is shown and the buttons are back.
        await page.waitForFunction(
            () => document.getElementById("result-value").textContent !== "…" &&
                !document.getElementById("ReadCard").disabled,
            null, { timeout: STEP_MS });
        await page.waitForFunction(
            () => ["photo", "card-image"].every((id) => {
                const img = document.getElementById(id);
                return img.hidden || img.complete;
            }),
            null, { timeout: STEP_MS });
        const text = (id) => page.$eval("#" + id, (element) => element.textContent);
        const result = {
            value: await text("result-value"),
            text: await text("result-text"),
            name: await text("field-Name"),
            cardNo: await text("field-CardNo"),
            photo: await imageSize(page, "#photo"),
            cardImage: await imageSize(page, "#card-image"),
            problems: problems,
        };
        await page.screenshot({ path: screenshot, fullPage: true });
        console.log("RESULT " + JSON.stringify(result));
        return 0;
    } catch (error) {
        console.log("FAILED " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await browser.close();
    }
}

main().then((code) => process.exit(code), (error) => {
    console.log("FAILED " + error);
    process.exit(1);
});
