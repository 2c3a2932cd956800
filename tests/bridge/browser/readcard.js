// Opens the bridge's demo page in Debian's headless chromium, clicks ReadCard
// and reports what the page shows; saves a screenshot. It tries WriteCard
// with a malformed and a well-formed IMSI, declining the confirmation. Then
// it prints "STOP" and waits for a line on standard input (the bridge has
// stopped), notes what the page shows without a bridge, prints "START", waits
// for a line (the bridge runs again), waits for the page to reconnect by
// itself, notes that the first record stayed away, and reads again (the bridge
// that came back may have another card on its reader). Last line: "RESULT {json}".
// Usage: node readcard.js PAGE_URL SCREENSHOT_PNG (more screenshots go beside it)
// Exit codes: 0 done, 1 the page misbehaved, 77 chromium cannot start here.
"use strict";

const { CANNOT_START, STEP_MS, launch, nextInputLine, run } = require("./chromium");

async function imageSize(page, selector) {
    return page.$eval(selector, (img) => ({
        loaded: img.complete && img.naturalWidth > 0,
        width: img.naturalWidth,
        height: img.naturalHeight,
    }));
}

// Waits for the page to be connected for the `connects`-th time, clicks
// ReadCard and returns what the page shows once the answer is in.
async function readCard(page, connects) {
    await page.waitForFunction(
        (n) => {
            const status = document.getElementById("status");
            return status.classList.contains("up") && Number(status.dataset.connects) === n;
        },
        connects, { timeout: STEP_MS });
    await page.$eval("#result-value", (element) => { element.textContent = ""; });
    await page.click("#ReadCard", { timeout: STEP_MS });
    await page.waitForFunction(
        () => !["", "…"].includes(document.getElementById("result-value").textContent) &&
            !document.getElementById("ReadCard").disabled,
        null, { timeout: STEP_MS });
    await page.waitForFunction(
        () => ["photo", "card-image"].every((id) => {
            const img = document.getElementById(id);
            return img.hidden || img.complete;
        }),
        null, { timeout: STEP_MS });
    const text = (id) => page.$eval("#" + id, (element) => element.textContent);
    return {
        value: await text("result-value"),
        text: await text("result-text"),
        verdict: await text("result-verdict"),
        outcome: await page.$eval("#result", (element) => element.className),
        name: await text("field-Name"),
        cardNo: await text("field-CardNo"),
        born: await text("field-Born"),
        validity: await text("field-Validity"),
        photo: await imageSize(page, "#photo"),
        cardImage: await imageSize(page, "#card-image"),
        // The other card kinds' rows the page shows, by property, with their text.
        kindRows: await page.$$eval("tr[id^='row-']", (rows) => Object.fromEntries(
            rows.filter((row) => !row.hidden)
                .map((row) => [row.id.slice(4), row.querySelector("td").textContent]))),
    };
}

// What the page shows of the customer's record and the last answer.
async function record(page) {
    return {
        name: await page.$eval("#field-Name", (element) => element.textContent),
        cardNo: await page.$eval("#field-CardNo", (element) => element.textContent),
        photoShown: await page.$eval("#photo", (img) => !img.hidden),
        resultShown: await page.$eval("#result", (element) => !element.hidden),
    };
}

// WriteCard with `imsi`: whether the page asked to confirm (declined) and what it said.
async function tryWrite(page, imsi, sms) {
    let asked = null;
    const onDialog = (dialog) => {
        asked = dialog.message();
        dialog.dismiss();
    };
    page.on("dialog", onDialog);
    await page.fill("#imsi", imsi);
    await page.fill("#sms", sms);
    await page.click("#WriteCard", { timeout: STEP_MS });
    await page.waitForTimeout(300);
    page.off("dialog", onDialog);
    return {
        asked: asked,
        problem: await page.$eval("#write-problem", (element) => element.hidden ? "" : element.textContent),
        resultCall: await page.$eval("#result-call", (element) => element.textContent),
    };
}

function shot(screenshot, name) {
    return screenshot.replace(/[^/]*$/, name);
}

async function main() {
    const [pageUrl, screenshot] = process.argv.slice(2);
    if (!pageUrl || !screenshot) {
        console.error("usage: node readcard.js PAGE_URL SCREENSHOT_PNG");
        return 2;
    }
    const browser = await launch();
    if (!browser)
        return CANNOT_START;
    try {
        const page = await browser.newPage({ viewport: { width: 1100, height: 1000 } });
        const problems = [];
        page.on("pageerror", (error) => problems.push("page error: " + error.message));
        page.on("console", (message) => {
            if (message.type() === "error")
                problems.push("console: " + message.text());
        });
        await page.goto(pageUrl, { timeout: STEP_MS });
        const first = await readCard(page, 1);
        await page.screenshot({ path: screenshot, fullPage: true });
        const malformed = await tryWrite(page, "46000123", "13800100500");
        await page.screenshot({ path: shot(screenshot, "demo-writecheck.png"), fullPage: true });
        const wellFormed = await tryWrite(page, "460001234567890", "+8613800100500");
        const before = problems.length;

        console.log("STOP");
        await nextInputLine();
        // Without a bridge the record of the first read is gone at once.
        await page.waitForFunction(
            () => Number(document.getElementById("status").dataset.disconnects) === 1,
            null, { timeout: STEP_MS });
        const afterDisconnect = await record(page);
        const statusWithoutBridge = await page.$eval("#status", (element) => element.className);
        await page.screenshot({ path: shot(screenshot, "demo-nobridge.png"), fullPage: true });
        console.log("START");
        await nextInputLine();
        // Once a bridge answers again the record of the first read stays away.
        await page.waitForFunction(
            () => Number(document.getElementById("status").dataset.reconnects) === 1,
            null, { timeout: STEP_MS });
        const afterReconnect = await record(page);
        const again = await readCard(page, 2);
        // While the bridge was away the browser logged the failed attempts to reach it.
        const during = problems.splice(before).filter((p) => !p.includes("WebSocket connection"));
        console.log("RESULT " + JSON.stringify({
            first: first,
            malformed: malformed,
            wellFormed: wellFormed,
            afterDisconnect: afterDisconnect,
            statusWithoutBridge: statusWithoutBridge,
            afterReconnect: afterReconnect,
            again: again,
            disconnects: await page.$eval("#status", (s) => Number(s.dataset.disconnects || 0)),
            problems: problems.concat(during),
        }));
        return 0;
    } catch (error) {
        console.log("FAILED " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await browser.close();
    }
}

run(main);
