// The client package as a web developer uses it: unpacks the tarball npm pack
// made into a site's node_modules, compiles a TypeScript page against its
// declarations (tsc must pass, mistakes marked @ts-expect-error must be
// caught), then serves the page as https://crm.example.test (playwright
// answers its requests, so nothing listens) in Debian's headless chromium,
// where the ES module reads the card from the bridge. A page of a site the
// bridge does not list is tried too. Last line: "RESULT {json}".
// Usage: node clientpackage.js PACKAGE_DIR WORK_DIR BRIDGE_URL
// Exit codes: 0 done, 1 a step failed, 77 chromium cannot start here.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const { CANNOT_START, STEP_MS, launch, run } = require("./chromium");

const ALLOWED_SITE = "https://crm.example.test";
const OTHER_SITE = "https://shop.example.test";
const PACKAGE_NAME = "cardbridge-idcardreader";
// A public https site reaching loopback would wait for the user's local
// network permission, which no one answers here.
const FLAGS = ["--disable-features=LocalNetworkAccessChecks"];

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
};

// The site as a developer lays it out: node_modules from the tarball, the page compiled.
function buildSite(packageDir, work) {
    const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, "package.json"), "utf8"));
    const tarball = path.join(packageDir, "..", manifest.name + "-" + manifest.version + ".tgz");
    fs.rmSync(work, { recursive: true, force: true });
    const installed = path.join(work, "node_modules", PACKAGE_NAME);
    fs.mkdirSync(installed, { recursive: true });
    childProcess.execFileSync("tar", ["-xzf", tarball, "-C", installed, "--strip-components=1"]);
    const packed = JSON.parse(fs.readFileSync(path.join(installed, "package.json"), "utf8"));
    for (const name of ["page.ts", "tsconfig.json"])
        fs.copyFileSync(path.join(__dirname, "typedpage", name), path.join(work, name));
    // A bundler or a test runner that loads the package with require().
    const required = require(installed);
    const commonjs = {
        entry: path.relative(installed, require.resolve(installed)),
        reader: typeof required.IDCardReader,
        error: typeof required.BridgeError,
        isDefault: required.default === required.IDCardReader,
        text: required.IDCardReader.resultText("ReadCard", "-1"),
    };
    const tsc = require.resolve("typescript/bin/tsc");
    const compiled = childProcess.spawnSync(process.execPath, [tsc, "-p", work], { encoding: "utf8" });
    fs.writeFileSync(path.join(work, "index.html"),
        "<!doctype html><meta charset=\"utf-8\"><title>typed page</title>\n" +
        "<script type=\"importmap\">{\"imports\":{\"" + PACKAGE_NAME + "\":\"/node_modules/" + PACKAGE_NAME +
        "/idcardreader.mjs\"}}</script>\n" +
        "<script type=\"module\" src=\"/out/page.js\"></script>\n<pre id=\"record\"></pre>\n");
    return {
        tarball: path.basename(tarball),
        files: fs.readdirSync(installed).sort(),
        commonjs: commonjs,
        version: packed.version,
        productVersion: packed.cardbridgeVersion,
        tsc: { status: compiled.status, output: (compiled.stdout + compiled.stderr).trim() },
    };
}

async function openPage(context, work, site, bridgeUrl, problems) {
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(site + ": page error: " + error.message));
    await page.route(site + "/**", (route) => {
        const file = path.join(work, new URL(route.request().url()).pathname);
        if (!file.startsWith(work + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile())
            return route.fulfill({ status: 404, body: "" });
        return route.fulfill({
            status: 200,
            contentType: TYPES[path.extname(file)] || "application/octet-stream",
            body: fs.readFileSync(file),
        });
    });
    await page.goto(site + "/index.html?bridge=" + encodeURIComponent(bridgeUrl), { timeout: STEP_MS });
    await page.waitForFunction(() => document.getElementById("record").textContent !== "", null,
        { timeout: STEP_MS });
    const shown = JSON.parse(await page.$eval("#record", (element) => element.textContent));
    await page.close();
    return shown;
}

async function main() {
    const [packageDir, work, bridgeUrl] = process.argv.slice(2);
    if (!packageDir || !work || !bridgeUrl) {
        console.error("usage: node clientpackage.js PACKAGE_DIR WORK_DIR BRIDGE_URL");
        return 2;
    }
    const site = buildSite(path.resolve(packageDir), path.resolve(work));
    if (site.tsc.status !== 0) {
        console.log("RESULT " + JSON.stringify({ site: site }));
        return 0;
    }
    const browser = await launch(FLAGS);
    if (!browser)
        return CANNOT_START;
    try {
        const context = await browser.newContext();
        const problems = [];
        const allowed = await openPage(context, path.resolve(work), ALLOWED_SITE, bridgeUrl, problems);
        const other = await openPage(context, path.resolve(work), OTHER_SITE, bridgeUrl, []);
        console.log("RESULT " + JSON.stringify({ site: site, allowed: allowed, other: other, problems: problems }));
        return 0;
    } catch (error) {
        console.log("FAILED " + String(error.message).split("\n")[0]);
        return 1;
    } finally {
        await browser.close();
    }
}

run(main);
