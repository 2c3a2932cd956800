// The page side of bench-pagechromium: Debian's headless chromium opens the
// bridge's demo page, whose idcardreader.js connects to the bridge, and reads
// cards on request. Each line on standard input ("read" or "image") makes one
// ReadCard in the page, timed there (performance.now around the call and the
// fields a page takes: every property, the card image with "image"); each
// answer is one line "MS <milliseconds>" (or "FAILED <why>"). Reads of the
// two kinds go to two reader objects of the page.
// Usage: node pagedriver.js PAGE_URL CHROMIUM_HELPER_JS
"use strict";

const { launch, nextInputLine, run, CANNOT_START, STEP_MS } = require(process.argv[3]);

run(async () => {
    const browser = await launch();
    if (!browser)
        return CANNOT_START;
    const page = await browser.newPage();
    await page.goto(process.argv[2], { timeout: STEP_MS });
    // Two reader objects, as two pages would have them: one never shows the card image (after
    // its first read the client leaves it out), one reads it after every ReadCard, as pages
    // written for the plug-in do (the client fetches it with each read).
    await page.evaluate(async () => {
        window.leanReader = await IDCardReader.connect();
        window.imageReader = await IDCardReader.connect();
    });
    console.log("READY");
    for (;;) {
        const line = await nextInputLine();
        if (line !== "read" && line !== "image")
            break;
        const result = await page.evaluate(async (withImage) => {
            const reader = withImage ? window.imageReader : window.leanReader;
            const started = performance.now();
            const value = await reader.ReadCard();
            const fields = [reader.Name, reader.Sex, reader.Nation, reader.Born, reader.Address,
                reader.CardNo, reader.IssuedAt, reader.EffectedDate, reader.ExpiredDate,
                reader.Picture, reader.CardReaderId, reader.SexDesc];
            let image = "";
            if (withImage)
                image = reader.CardImage;
            const ms = performance.now() - started;
            return value === "0" && fields[0] && (!withImage || image.length > 1000)
                ? "MS " + ms : "FAILED value " + value;
        }, line === "image");
        console.log(result);
    }
    await browser.close();
    return 0;
});
