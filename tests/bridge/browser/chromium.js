// What the browser drivers share: Debian's chromium started headless with the
// flags this machine's closed network needs, the step timeout, and how a
// driver's main() ends the process.
"use strict";

const readline = require("readline");
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const CANNOT_START = 77;
const STEP_MS = 30000;

// Without the network flags chromium reaches for Google's services, which
// this machine's closed network refuses.
const FLAGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

function cannotStart(error) {
    console.log("chromium cannot start here (" + CHROMIUM + "): " + String(error.message).split("\n")[0]);
}

// A browser with a fresh profile (playwright passes a new --user-data-dir), or
// null after saying why chromium cannot start here.
async function launch(extraFlags = []) {
    try {
        return await chromium.launch({ executablePath: CHROMIUM, headless: true,
                                       args: FLAGS.concat(extraFlags), timeout: STEP_MS });
    } catch (error) {
        cannotStart(error);
        return null;
    }
}

// A context on the profile in `profile` with the unpacked extension in
// `extension` loaded, or null after saying why chromium cannot start here.
// `options`: playwright's context options, `args` added to the flags.
async function launchWithExtension(profile, extension, options = {}) {
    try {
        return await chromium.launchPersistentContext(profile, Object.assign({}, options, {
            executablePath: CHROMIUM,
            headless: true,
            timeout: STEP_MS,
            ignoreDefaultArgs: ["--disable-extensions"],
            // No `extension`: the browser finds its extensions itself (a system folder).
            args: FLAGS.concat(options.args || [], extension ?
                               ["--disable-extensions-except=" + extension, "--load-extension=" + extension] : []),
        }));
    } catch (error) {
        cannotStart(error);
        return null;
    }
}

// The next line of standard input, for a driver that waits for its test's go-ahead. Lines
// are read from the first call on and queued, so none is lost between two calls.
let input = null;
const lines = [];
let waiting = null;
function nextInputLine() {
    if (!input) {
        input = readline.createInterface({ input: process.stdin });
        input.on("line", (line) => {
            if (waiting) {
                const resolve = waiting;
                waiting = null;
                resolve(line);
            } else {
                lines.push(line);
            }
        });
    }
    return lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve) => { waiting = resolve; });
}

// Ends the process with main()'s exit code; a throw is a failed step.
function run(main) {
    main().then((code) => process.exit(code), (error) => {
        console.log("FAILED " + error);
        process.exit(1);
    });
}

module.exports = { CANNOT_START, STEP_MS, launch, launchWithExtension, nextInputLine, run };
