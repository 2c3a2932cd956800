// Debian's firefox-esr, headless, driven over WebDriver BiDi: a fresh profile
// with offline, quiet preferences, an extension installed temporarily (no
// signature needed), tabs opened and scripts evaluated in them; its output
// goes to PROFILE.log. Needs the
// WebSocket of node 20 (--experimental-websocket) or later.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");

const FIREFOX = process.env.FIREFOX_PATH || "/usr/bin/firefox-esr";
const STEP_MS = 30000;

// Nothing beyond loopback: no updates, telemetry, safe browsing, captive portal
// or DNS over HTTPS checks.
const QUIET_PREFS = {
    "app.update.enabled": false,
    "app.update.auto": false,
    "app.normandy.enabled": false,
    "app.shield.optoutstudies.enabled": false,
    "datareporting.policy.dataSubmissionEnabled": false,
    "datareporting.healthreport.uploadEnabled": false,
    "toolkit.telemetry.enabled": false,
    "toolkit.telemetry.unified": false,
    "toolkit.telemetry.archive.enabled": false,
    "toolkit.telemetry.server": "",
    "toolkit.telemetry.reportingpolicy.firstRun": false,
    "network.connectivity-service.enabled": false,
    "network.captive-portal-service.enabled": false,
    "captivedetect.canonicalURL": "",
    "network.dns.disablePrefetch": true,
    "network.prefetch-next": false,
    "network.http.speculative-parallel-limit": 0,
    "network.trr.mode": 5,
    "browser.safebrowsing.malware.enabled": false,
    "browser.safebrowsing.phishing.enabled": false,
    "browser.safebrowsing.downloads.enabled": false,
    "browser.safebrowsing.blockedURIs.enabled": false,
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "browser.safebrowsing.provider.google4.updateURL": "",
    "browser.shell.checkDefaultBrowser": false,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": false,
    "browser.newtabpage.enabled": false,
    "browser.search.update": false,
    "browser.region.update.enabled": false,
    "browser.region.network.url": "",
    "browser.discovery.enabled": false,
    "browser.topsites.contile.enabled": false,
    "browser.translations.enable": false,
    "browser.ml.enable": false,
    "extensions.update.enabled": false,
    "extensions.getAddons.cache.enabled": false,
    "extensions.systemAddon.update.enabled": false,
    "extensions.systemAddon.update.url": "",
    "media.gmp-manager.updateEnabled": false,
    "geo.provider.network.url": "",
    "identity.fxaccounts.enabled": false,
    "security.OCSP.enabled": 0,
    "security.remote_settings.crlite_filters.enabled": false,
    "messaging-system.rsexperimentloader.enabled": false,
    // What the extension and the pages say goes to the browser's log (PROFILE.log).
    "devtools.console.stdout.chrome": true,
    "devtools.console.stdout.content": true,
    "extensions.logging.enabled": true,
};

function userJs(prefs) {
    return Object.entries(prefs).map(([name, value]) =>
        "user_pref(" + JSON.stringify(name) + ", " + JSON.stringify(value) + ");\n").join("");
}

class Bidi {
    constructor(socket) {
        this.socket = socket;
        this.next = 1;
        this.waiting = new Map();
        socket.onmessage = (event) => {
            const message = JSON.parse(event.data);
            const waiter = this.waiting.get(message.id);
            if (!waiter)
                return;
            this.waiting.delete(message.id);
            if (message.type === "error")
                waiter.reject(new Error(waiter.method + ": " + message.error + ": " + message.message));
            else
                waiter.resolve(message.result);
        };
        socket.onclose = () => {
            for (const waiter of this.waiting.values())
                waiter.reject(new Error(waiter.method + ": the browser closed the connection"));
            this.waiting.clear();
        };
    }

    send(method, params = {}, timeoutMs = STEP_MS) {
        const id = this.next++;
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.waiting.delete(id);
                reject(new Error(method + ": no answer in " + timeoutMs + " ms"));
            }, timeoutMs);
            this.waiting.set(id, {
                method: method,
                resolve: (value) => { clearTimeout(timer); resolve(value); },
                reject: (error) => { clearTimeout(timer); reject(error); },
            });
            this.socket.send(JSON.stringify({ id: id, method: method, params: params }));
        });
    }
}

// The browser, with `prefs` beside the quiet ones, HOME in `home`; null after
// saying why firefox-esr cannot start here.
async function launchFirefox(profile, home, prefs) {
    if (typeof WebSocket === "undefined") {
        console.log("firefox cannot be driven: this node has no WebSocket (run it with --experimental-websocket)");
        return null;
    }
    if (!fs.existsSync(FIREFOX)) {
        console.log("firefox cannot start here: " + FIREFOX + " is missing");
        return null;
    }
    fs.mkdirSync(profile, { recursive: true });
    fs.mkdirSync(home, { recursive: true });
    fs.writeFileSync(path.join(profile, "user.js"), userJs(Object.assign({}, QUIET_PREFS, prefs)));
    const env = Object.assign({}, process.env, {
        HOME: home, MOZ_HEADLESS: "1", MOZ_CRASHREPORTER_DISABLE: "1", MOZ_DISABLE_AUTO_SAFE_MODE: "1",
    });
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"])
        delete env[name];
    const browser = childProcess.spawn(FIREFOX, ["--headless", "--no-remote", "--profile", profile,
        "--remote-debugging-port", "0", "about:blank"], { env: env, stdio: ["ignore", "pipe", "pipe"] });
    let said = "";
    const url = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), 120000);
        const log = fs.createWriteStream(profile + ".log");
        const listen = (chunk) => {
            log.write(chunk);
            said = (said + chunk.toString()).slice(-20000);
            const match = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(said);
            if (match) {
                clearTimeout(timer);
                resolve(match[1]);
            }
        };
        browser.stdout.on("data", listen);
        browser.stderr.on("data", listen);
        browser.on("exit", () => { clearTimeout(timer); resolve(null); });
    });
    if (!url) {
        console.log("firefox cannot start here: " + said.trim().split("\n").slice(-3).join(" | "));
        browser.kill("SIGKILL");
        return null;
    }
    const socket = new WebSocket(url + "/session");
    await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error("cannot reach firefox's WebDriver BiDi at " + url));
    });
    const bidi = new Bidi(socket);
    await bidi.send("session.new", { capabilities: { alwaysMatch: { acceptInsecureCerts: true } } });
    return new FirefoxSession(browser, bidi);
}

class FirefoxSession {
    constructor(process, bidi) {
        this.process = process;
        this.bidi = bidi;
    }

    async installExtension(folder) {
        return (await this.bidi.send("webExtension.install",
            { extensionData: { type: "path", path: folder } })).extension;
    }

    async newTab(url) {
        const { context } = await this.bidi.send("browsingContext.create", { type: "tab" });
        await this.navigate(context, url);
        return context;
    }

    async navigate(context, url) {
        await this.bidi.send("browsingContext.navigate", { context: context, url: url, wait: "complete" });
    }

    async evaluate(context, expression) {
        const answer = await this.bidi.send("script.evaluate",
            { expression: expression, awaitPromise: true, target: { context: context } }, 2 * STEP_MS);
        if (answer.type === "exception")
            throw new Error("in the page: " + JSON.stringify(answer.exceptionDetails).slice(0, 500));
        return answer.result.value;
    }

    async closeTab(context) {
        await this.bidi.send("browsingContext.close", { context: context });
    }

    async close() {
        try {
            await this.bidi.send("browser.close", {}, 10000);
        } catch (error) {
            // it may go before it answers
        }
        const ended = new Promise((resolve) => this.process.once("exit", resolve));
        if (this.process.exitCode === null && this.process.signalCode === null) {
            const timer = setTimeout(() => this.process.kill("SIGKILL"), 20000);
            await ended;
            clearTimeout(timer);
        }
    }
}

module.exports = { launchFirefox };
