// Reads the card through the card reader extension in Debian's headless
// chromium: a persistent profile with the unpacked extension, whose
// NativeMessagingHosts folder names the host (the test writes it). The pages
// come from a small server of this script's own on 127.0.0.1; the product
// opens no port. Steps, each reported on a line of its own:
//   "READY {json}"   tab 1 (an allowed origin) has read the card, tab 2 and
//                    tab 1 have called at the same time, tab 3 (another origin)
//                    has tried; waits for a line on standard input
//   "CLOSED"         every tab is closed, the browser still runs; waits for a line
// Usage: node extension.js EXTENSION_DIR PROFILE_DIR PORT IDCARDREADER_JS
// Exit codes: 0 done, 1 the page misbehaved, 77 chromium cannot start here.
"use strict";

const fs = require("fs");
const http = require("http");
const { CANNOT_START, STEP_MS, launchWithExtension, nextInputLine, run } = require("./chromium");

const PAGE = "<!doctype html><meta charset=\"utf-8\"><title>reader</title><link rel=\"icon\" href=\"data:,\">" +
    "<script src=\"/idcardreader.js\"></script><p>reader test page</p>";

function serve(port, script) {
    const server = http.createServer((request, response) => {
        if (request.url === "/idcardreader.js") {
            response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
            response.end(script);
        } else if (request.url === "/reader.html") {
            response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
            response.end(PAGE);
        } else {
            response.writeHead(404);
            response.end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => resolve(server));
    });
}

// In the page: connect, as a page does without knowing the transport.
async function connect(page) {
    return page.evaluate(async () => {
        const marker = document.documentElement.hasAttribute("data-cardbridge-reader");
        try {
            window.reader = await IDCardReader.connect(undefined, { waitMs: 8000 });
            return { connected: true, via: window.reader.url, marker: marker };
        } catch (error) {
            return { connected: false, kind: error.kind, code: error.code, marker: marker };
        }
    });
}

async function readCard(page) {
    return page.evaluate(async () => {
        const size = (base64) => new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
            img.onerror = () => resolve({ width: 0, height: 0 });
            img.src = "data:image/jpeg;base64," + base64;
        });
        const reader = window.reader;
        try {
            const value = await reader.ReadCard();
            return {
                value: value,
                name: reader.Name,
                cardNo: reader.CardNo,
                photo: await size(reader.Picture),
                cardImage: await size(reader.CardImage),
            };
        } catch (error) {
            return { kind: error.kind, code: error.code };
        }
    });
}

async function main() {
    const [extension, profile, port, scriptFile] = process.argv.slice(2);
    if (!extension || !profile || !port || !scriptFile) {
        console.error("usage: node extension.js EXTENSION_DIR PROFILE_DIR PORT IDCARDREADER_JS");
        return 2;
    }
    const server = await serve(Number(port), fs.readFileSync(scriptFile));
    const context = await launchWithExtension(profile, extension);
    if (!context) {
        server.close();
        return CANNOT_START;
    }
    const problems = [];
    const watch = (page, name) => {
        page.on("pageerror", (error) => problems.push(name + ": page error: " + error.message));
        page.on("console", (message) => {
            if (message.type() === "error")
                problems.push(name + ": console: " + message.text());
        });
    };
    try {
        let worker = context.serviceWorkers()[0];
        if (!worker)
            worker = await context.waitForEvent("serviceworker", { timeout: STEP_MS });
        const extensionId = new URL(worker.url()).host;

        const allowed = "http://localhost:" + port + "/reader.html";
        const tab1 = await context.newPage();
        watch(tab1, "tab 1");
        await tab1.goto(allowed, { timeout: STEP_MS });
        const first = { connect: await connect(tab1) };
        if (first.connect.connected)
            first.read = await readCard(tab1);

        // A second tab of an allowed site calls while the first one does.
        const tab2 = await context.newPage();
        watch(tab2, "tab 2");
        await tab2.goto(allowed, { timeout: STEP_MS });
        const second = { connect: await connect(tab2) };
        if (second.connect.connected) {
            const both = await Promise.all([readCard(tab1), readCard(tab2)]);
            second.together = both;
        }

        // Another origin: the extension is on the page, the host refuses it.
        const tab3 = await context.newPage();
        watch(tab3, "tab 3");
        await tab3.goto("http://127.0.0.1:" + port + "/reader.html", { timeout: STEP_MS });
        // A second reader object of that page: refused from what the page learnt.
        const other = { connect: await connect(tab3), again: await connect(tab3) };

        console.log("READY " + JSON.stringify({
            extensionId: extensionId,
            first: first,
            second: second,
            other: other,
            problems: problems,
        }));
        await nextInputLine();
        for (const tab of [tab1, tab2, tab3])
            await tab.close();
        console.log("CLOSED");
        await nextInputLine();
        return 0;
    } catch (error) {
        console.log("FAILED " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await context.close();
        server.close();
    }
}

run(main);
