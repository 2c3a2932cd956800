// Reads the card through the card reader extension in a real browser, Debian's
// headless chromium (playwright-core) or firefox-esr (WebDriver BiDi). The
// extension is loaded unpacked; the sites it serves come only from the browser's
// policy, which the test wrote; the host manifest names a wrapper the test
// wrote. The pages come from an https server of this script's own on
// 127.0.0.1, under test names the browser resolves to loopback. Steps, each
// reported on a line of its own:
//   "READY {json}"   the pages have tried (see main); waits for a line on standard input
//   "CLOSED"         every tab is closed, the browser still runs; waits for a line
// Usage: node extension.js SETTINGS_JSON_FILE, which holds
//   {browser: "chromium"|"firefox", extension, systemExtension (the id of the extension in
//    the browser's system folder; none: load `extension` from the command line (chromium)
//    or install it temporarily (firefox)), profile, home, policyFile,
//    sites: {allowed, hostRefuses, otherPort, unlisted} (origins), ports: [..],
//    cert, key, client, hostPids}
// Exit codes: 0 done, 1 the page misbehaved, 77 the browser cannot start here.
"use strict";

const fs = require("fs");
const https = require("https");

const { CANNOT_START, STEP_MS, launchWithExtension, nextInputLine, run } = require("./chromium");

const PAGE = "<!doctype html><meta charset=\"utf-8\"><title>reader</title><link rel=\"icon\" href=\"data:,\">" +
    "<script src=\"/idcardreader.js\"></script><p>reader test page</p>";

function serve(port, settings) {
    const script = fs.readFileSync(settings.client);
    const server = https.createServer({ cert: fs.readFileSync(settings.cert), key: fs.readFileSync(settings.key) },
        (request, response) => {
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

// ---- The browsers, behind one small interface ------------------------------

async function chromiumSession(settings) {
    // Loaded from the command line, or found in the system's folder (as the Debian package puts it).
    const context = await launchWithExtension(settings.profile, settings.systemExtension ? null : settings.extension, {
        ignoreHTTPSErrors: true,
        // The test names (all under example.test) resolve to loopback.
        args: ["--host-resolver-rules=MAP *.example.test 127.0.0.1"],
    });
    if (!context)
        return null;
    let worker = context.serviceWorkers()[0];
    if (!worker)
        worker = await context.waitForEvent("serviceworker", { timeout: STEP_MS });

    return {
        extensionId: new URL(worker.url()).host,
        async newTab(url) {
            const page = await context.newPage();
            await page.goto(url, { timeout: STEP_MS });
            return page;
        },
        navigate: (page, url) => page.goto(url, { timeout: STEP_MS }),
        // What the extension holds, for a failure's message.
        extensionState: () => worker.evaluate(() => Promise.all([
            Promise.race([chrome.storage.managed.get(null),
                          new Promise((resolve) => setTimeout(() => resolve("no answer in 2 s"), 2000))]),
            chrome.scripting.getRegisteredContentScripts(),
            allowedOrigins.then((o) => [...o], (e) => String(e))]).then(
            ([policy, scripts, serves]) => JSON.stringify({ policy: policy, scripts: scripts.map((s) => s.matches),
                                                            serves: serves }))),
        evaluate: (page, expression) => page.evaluate(expression),
        closeTab: (page) => page.close(),
        close: () => context.close(),
    };
}

async function firefoxSession(settings) {
    const { launchFirefox } = require("./firefox");
    const names = Object.values(settings.sites).map((origin) => new URL(origin).hostname);
    const firefox = await launchFirefox(settings.profile, settings.home, {
        // The test names resolve to loopback.
        "network.dns.localDomains": [...new Set(names)].join(","),
    });
    if (!firefox)
        return null;
    // Installed in the system's extension folder (as the Debian package does), or now, temporarily.
    const extensionId = settings.systemExtension ? settings.systemExtension
        : await firefox.installExtension(settings.extension);
    return {
        extensionId: extensionId,
        newTab: (url) => firefox.newTab(url),
        navigate: (tab, url) => firefox.navigate(tab, url),
        evaluate: (tab, expression) => firefox.evaluate(tab, expression),
        closeTab: (tab) => firefox.closeTab(tab),
        close: () => firefox.close(),
    };
}

// ---- What the pages do -----------------------------------------------------
// Expressions evaluated in a page; each gives JSON text.

// Connect, as a page does without knowing the transport.
const CONNECT = `(async () => {
    const marker = document.documentElement.hasAttribute("data-cardbridge-reader");
    try {
        window.reader = await IDCardReader.connect(undefined, { waitMs: 8000 });
        return JSON.stringify({ connected: true, via: window.reader.url, marker: marker });
    } catch (error) {
        return JSON.stringify({ connected: false, kind: error.kind, code: error.code,
                                message: error.message, marker: marker });
    }
})()`;

const READ = `(async () => {
    const size = (base64) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
        img.onerror = () => resolve({ width: 0, height: 0 });
        img.src = "data:image/jpeg;base64," + base64;
    });
    const reader = window.reader;
    try {
        const value = await reader.ReadCard();
        return JSON.stringify({ value: value, name: reader.Name, cardNo: reader.CardNo,
                                photo: await size(reader.Picture), cardImage: await size(reader.CardImage) });
    } catch (error) {
        return JSON.stringify({ kind: error.kind, code: error.code });
    }
})()`;

// Readers opened and closed in a loop, as a page that misbehaves does.
const CHURN = `(async () => {
    let ready = 0;
    for (let i = 0; i < 30; ++i) {
        const reader = new IDCardReader();
        try {
            await reader.ready(8000);
            ++ready;
        } catch (error) {
        }
        reader.close();
    }
    return JSON.stringify({ ready: ready });
})()`;

function hostCount(settings) {
    try {
        return fs.readFileSync(settings.hostPids, "utf8").split("\n").filter((line) => line.trim()).length;
    } catch (error) {
        return 0;
    }
}

async function main() {
    const file = process.argv[2];
    if (!file) {
        console.error("usage: node extension.js SETTINGS_JSON_FILE");
        return 2;
    }
    const settings = JSON.parse(fs.readFileSync(file, "utf8"));
    const servers = [];
    for (const port of settings.ports)
        servers.push(await serve(port, settings));
    const browser = settings.browser === "firefox" ? await firefoxSession(settings)
        : await chromiumSession(settings);
    if (!browser) {
        for (const server of servers)
            server.close();
        return CANNOT_START;
    }
    const tabs = [];
    const open = async (origin) => {
        const tab = await browser.newTab(origin + "/reader.html");
        tabs.push(tab);
        return tab;
    };
    let step = "start";
    const inPage = async (tab, expression) => JSON.parse(await browser.evaluate(tab, expression));
    // The extension places its content script once it has read the policy, which a
    // browser may hand a freshly loaded extension only after a while (headless
    // chromium: seen after some 40 s; the worker asks again for two minutes): a page
    // loaded before that has none. The wait is bounded and names what the extension holds.
    const MARKED = "String(document.documentElement.hasAttribute(\"data-cardbridge-reader\"))";
    const POLICY_DEADLINE_MS = 60000;
    const openMarked = async (origin) => {
        const tab = await open(origin);
        const deadline = Date.now() + POLICY_DEADLINE_MS;
        while (await browser.evaluate(tab, MARKED) !== "true") {
            if (Date.now() > deadline) {
                const state = browser.extensionState ? "; the extension holds " + await browser.extensionState() : "";
                throw new Error("the extension's content script never came to " + origin + " in " +
                                POLICY_DEADLINE_MS / 1000 + " s" + state);
            }
            await new Promise((resolve) => setTimeout(resolve, 500));
            await browser.navigate(tab, origin + "/reader.html");
        }
        return tab;
    };
    try {
        const sites = settings.sites;
        // A page of an allowed site reads the card.
        step = "allowed page";
        const tab1 = await openMarked(sites.allowed);
        const first = { connect: await inPage(tab1, CONNECT) };
        if (first.connect.connected)
            first.read = await inPage(tab1, READ);

        // A second tab of the allowed site calls while the first one does.
        step = "second tab";
        const tab2 = await open(sites.allowed);
        const second = { connect: await inPage(tab2, CONNECT) };
        if (second.connect.connected)
            second.together = await Promise.all([inPage(tab1, READ), inPage(tab2, READ)]);

        // A site the policy lists but the host's settings do not: the host refuses it,
        // and a second reader object of that page is refused from what the page learnt.
        step = "site the host refuses";
        const tab3 = await open(sites.hostRefuses);
        const hostRefuses = { connect: await inPage(tab3, CONNECT), again: await inPage(tab3, CONNECT) };

        // The allowed host on another port: the content script runs (match patterns name
        // no port), the extension refuses the origin and starts no host, however often asked.
        step = "other port";
        let hosts = hostCount(settings);
        const tab4 = await open(sites.otherPort);
        const otherPort = { connect: await inPage(tab4, CONNECT), churn: await inPage(tab4, CHURN) };
        otherPort.hostsStarted = hostCount(settings) - hosts;

        // A site nobody listed: no content script, so the page cannot even tell the extension is there.
        step = "unlisted site";
        const tab5 = await open(sites.unlisted);
        const unlisted = await inPage(tab5, CONNECT);

        // An allowed page that opens and closes readers in a loop keeps one host.
        step = "readers in a loop";
        hosts = hostCount(settings);
        const tab6 = await open(sites.allowed);
        const churn = await inPage(tab6, CHURN);
        churn.hostsStarted = hostCount(settings) - hosts;

        console.log("READY " + JSON.stringify({
            extensionId: browser.extensionId,
            first: first,
            second: second,
            hostRefuses: hostRefuses,
            otherPort: otherPort,
            unlisted: unlisted,
            churn: churn,
        }));
        await nextInputLine();
        for (const tab of tabs)
            await browser.closeTab(tab);
        console.log("CLOSED");
        await nextInputLine();
        return 0;
    } catch (error) {
        console.log("FAILED at " + step + ": " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await browser.close();
        for (const server of servers)
            server.close();
    }
}

run(main);
