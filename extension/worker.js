/*
 * The extension's service worker (Firefox: its background page). It places
 * the content script on the sites the administrator allows, starts the native
 * host once for all the pages of those sites that use the reader (one port
 * from each content script) and relays the pages' requests and the host's
 * answers, each marked with the page's tab number. Every request gets the
 * page's origin as the browser reports it for the port; whatever the page put
 * there is overwritten. A page whose origin is not on the list is refused
 * before any host starts; the host checks each tab's origin against its own
 * settings once more. Closing a page's port (the tab closes or navigates away)
 * closes its connection in the host; when the last one goes, the host's port
 * is closed and the host ends.
 */
"use strict";

const api = globalThis.browser || globalThis.chrome;
const HOST = "org.cardbridge.reader";

// ---- Which sites: the browser's policy for this extension ----------------
//
// The allowed sites are the policy's "allowedOrigins" (Chromium and Edge: the
// "3rdparty" extension policy; Firefox: policies.json's "3rdparty" section).
// Without that policy the list built into the package counts (origins.json,
// empty unless a kiosk build names sites). A list that cannot be read admits
// nothing.
const SCRIPT_ID = "cardbridge-reader";
const BUILT_IN = "origins.json";

// "https://crm.example.com" (any case, default port, a trailing "/") as the
// browser writes an origin; null for anything that is not an http(s) origin.
function normalOrigin(text) {
    let url;
    try {
        url = new URL(String(text));
    } catch (error) {
        return null;
    }
    if ((url.protocol !== "https:" && url.protocol !== "http:") || url.username || url.password ||
        url.pathname !== "/" || url.search || url.hash || String(text).includes("*"))
        return null;
    return url.origin;
}

function originList(entries, where) {
    const origins = new Set();
    if (!Array.isArray(entries)) {
        console.warn("CardBridge: " + where + ": allowedOrigins is no list; no site is allowed");
        return origins;
    }
    for (const entry of entries) {
        const origin = normalOrigin(entry);
        if (origin)
            origins.add(origin);
        else
            console.warn("CardBridge: " + where + ": not an origin, left out: " + JSON.stringify(String(entry)).slice(0, 200));
    }
    return origins;
}

// How long the policy may keep the worker waiting: a browser that has not yet
// read it for a freshly loaded extension answers only later, or at first
// without the extension's section. Meanwhile the built-in list counts, and the
// policy is asked for again for a while (POLICY_ASKS times): Chromium may leave
// the first question unanswered and tell no change once the policy comes.
const POLICY_WAIT_MS = 3000;
const POLICY_ASKS = 40;
let policyLate = false; // the last question got no answer, or one without the policy

async function readAllowedOrigins() {
    let managed = {};
    policyLate = false;
    try {
        const reading = api.storage.managed.get("allowedOrigins");
        managed = await Promise.race([reading, new Promise((resolve) => setTimeout(() => {
            policyLate = true;
            resolve({});
        }, POLICY_WAIT_MS))]);
    } catch (error) {
        // Firefox without a policy for this extension has no managed storage.
        managed = {};
    }
    if (managed && managed.allowedOrigins !== undefined)
        return originList(managed.allowedOrigins, "policy");
    policyLate = true;
    try {
        const response = await fetch(api.runtime.getURL(BUILT_IN));
        return originList((await response.json()).allowedOrigins, BUILT_IN);
    } catch (error) {
        console.warn("CardBridge: " + BUILT_IN + " cannot be read; no site is allowed");
        return new Set();
    }
}

// Match patterns name no port (Firefox refuses one); the worker and the host check the whole origin.
function matchPattern(origin) {
    const url = new URL(origin);
    return url.protocol + "//" + url.hostname + "/*";
}

// The content script runs on the allowed sites and nowhere else.
async function placeContentScript(origins) {
    const matches = [...new Set([...origins].map(matchPattern))].sort();
    const registered = await api.scripting.getRegisteredContentScripts({ ids: [SCRIPT_ID] });
    if (registered.length === 1 && JSON.stringify([...registered[0].matches].sort()) === JSON.stringify(matches))
        return;
    if (registered.length)
        await api.scripting.unregisterContentScripts({ ids: [SCRIPT_ID] });
    if (matches.length) {
        await api.scripting.registerContentScripts([{
            id: SCRIPT_ID,
            matches: matches,
            js: ["content.js"],
            runAt: "document_start",
            allFrames: false,
        }]);
    }
}

let allowedOrigins = null; // a promise of the Set of allowed origins

let policyAsks = 0;

function refreshPolicy() {
    const reading = readAllowedOrigins();
    allowedOrigins = reading;
    return reading.then((origins) => {
        console.info("CardBridge serves: " + ([...origins].join(", ") || "no site"));
        return placeContentScript(origins);
    }).catch((error) => {
        console.warn("CardBridge: the content script cannot be placed: " + String(error).slice(0, 200));
    }).then(() => {
        if (!policyLate)
            policyAsks = 0;
        else if (++policyAsks < POLICY_ASKS)
            setTimeout(() => void refreshPolicy(), POLICY_WAIT_MS);
    });
}

// Read at every start of the worker, on the browser's start and when the
// policy changes (it may come only after the extension was installed).
api.storage.onChanged.addListener((changes, area) => {
    if (area === "managed")
        void refreshPolicy();
});
api.runtime.onStartup.addListener(() => void refreshPolicy());
api.runtime.onInstalled.addListener(() => void refreshPolicy());
void refreshPolicy();

// ---- Pages and hosts -------------------------------------------------------

// Answers over the browser's 1 MiB limit come in parts: Base64 pieces of the
// answer's UTF-8 text.
function joinParts(parts) {
    const chunks = parts.map((data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
    const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
    let offset = 0;
    for (const chunk of chunks) {
        bytes.set(chunk, offset);
        offset += chunk.length;
    }
    return JSON.parse(new TextDecoder().decode(bytes));
}

function pageOrigin(sender) {
    if (sender.origin)
        return sender.origin;
    try {
        return new URL(sender.url).origin;
    } catch (error) {
        return "null";
    }
}

// A page whose content script runs but whose origin is not on the list (another
// port of an allowed host, or a site the policy dropped while the tab was open):
// told why, and no host is started.
function refuse(page, origin) {
    console.warn("CardBridge refuses a page: origin not allowed: " + JSON.stringify(origin).slice(0, 200));
    page.postMessage({
        v: 1, type: "error", id: null,
        error: {
            kind: "input", code: "OriginNotAllowed",
            message: origin + " may not use the card reader: the extension's policy " +
                "(allowedOrigins) does not list it",
        },
    });
    page.disconnect();
}

// One host for every tab of this browser profile: it keeps the reader between
// the tabs' calls as the bridge does. Each tab has a number of its own, which
// every message to and from the host carries; the host checks each tab's origin.
const ENDING = ["OriginNotAllowed", "OriginChanged"];
let host = null;
let nextTab = 1;
const tabs = new Map(); // tab number -> the page's port

function hostPort() {
    if (host)
        return host;
    host = api.runtime.connectNative(HOST);
    let parts = [];
    host.onMessage.addListener((message) => {
        if (message && message.type === "part") {
            parts.push(String(message.data));
            if (parts.length < message.count)
                return;
            try {
                message = joinParts(parts);
            } finally {
                parts = [];
            }
        }
        const page = message ? tabs.get(message.tab) : undefined;
        if (!page)
            return;
        const tab = message.tab;
        delete message.tab;
        page.postMessage(message);
        // The host turned this tab away: the page learns it, then its port closes.
        if (message.type === "error" && message.id === null && message.error &&
            ENDING.includes(message.error.code)) {
            page.disconnect();
            closeTab(tab, false);
        }
    });
    host.onDisconnect.addListener(() => {
        void api.runtime.lastError; // the host ended or could not start
        host = null;
        const pages = [...tabs.values()];
        tabs.clear();
        for (const page of pages)
            page.disconnect();
    });
    return host;
}

// A page's port closed (or was closed for it): its connection in the host ends (unless the
// host ended it already); when the last one goes, the host ends and gives the reader back.
function closeTab(tab, tellHost) {
    if (!tabs.delete(tab) || !host)
        return;
    if (tabs.size === 0) {
        host.disconnect();
        host = null;
    } else if (tellHost) {
        host.postMessage({ v: 1, tab: tab, close: true });
    }
}

api.runtime.onConnect.addListener((page) => {
    const sender = page.sender || {};
    // Only the content script of a tab's top page, which the worker places.
    if (page.name !== HOST || !sender.tab || sender.frameId !== 0 || !sender.url) {
        console.warn("CardBridge refuses a connection that names no top page of a tab: " +
                     JSON.stringify(String(sender.url || "(none)")).slice(0, 200));
        page.disconnect();
        return;
    }
    const origin = pageOrigin(sender);
    const queued = []; // requests that came before the tab was admitted
    let tab = 0; // its number once admitted
    let closed = false;
    page.onMessage.addListener((request) => {
        if (!request || typeof request !== "object" || Array.isArray(request))
            return;
        request.origin = origin;
        if (!tab) {
            if (queued.length < 64)
                queued.push(request);
            return;
        }
        if (!host)
            return;
        request.tab = tab;
        host.postMessage(request);
    });
    page.onDisconnect.addListener(() => {
        closed = true;
        if (tab)
            closeTab(tab, true);
    });
    // The list first: a page the extension does not serve starts no host.
    allowedOrigins.then((origins) => {
        if (closed)
            return;
        if (!origins.has(origin)) {
            refuse(page, origin);
            return;
        }
        let port;
        try {
            port = hostPort();
        } catch (error) {
            page.disconnect();
            return;
        }
        tab = nextTab++;
        tabs.set(tab, page);
        // Opens the tab's connection: the host answers with its hello or refuses the page.
        port.postMessage({ v: 1, tab: tab, origin: origin });
        for (const request of queued.splice(0)) {
            request.tab = tab;
            port.postMessage(request);
        }
    });
});
