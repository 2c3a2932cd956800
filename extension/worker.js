/*
 * The extension's service worker: it starts the native host once for all the
 * pages that use the reader (one port from each content script) and relays
 * the pages' requests and the host's answers, each marked with the page's tab
 * number. Every request gets the page's origin as the browser reports it for
 * the port; whatever the page put there is overwritten. The host decides
 * whether that origin may read the card. Closing a page's port (the tab
 * closes or navigates away) closes its connection in the host; when the last
 * one goes, the host's port is closed and the host ends.
 */
"use strict";

const HOST = "org.cardbridge.reader";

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
    host = chrome.runtime.connectNative(HOST);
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
            tabs.delete(tab);
            page.disconnect();
        }
    });
    host.onDisconnect.addListener(() => {
        void chrome.runtime.lastError; // the host ended or could not start
        host = null;
        const pages = [...tabs.values()];
        tabs.clear();
        for (const page of pages)
            page.disconnect();
    });
    return host;
}

chrome.runtime.onConnect.addListener((page) => {
    const sender = page.sender || {};
    // Only the content script of a tab's top page, which the manifest places.
    if (page.name !== HOST || !sender.tab || sender.frameId !== 0 || !sender.url) {
        page.disconnect();
        return;
    }
    const origin = pageOrigin(sender);
    let port;
    try {
        port = hostPort();
    } catch (error) {
        page.disconnect();
        return;
    }
    const tab = nextTab++;
    tabs.set(tab, page);
    page.onMessage.addListener((request) => {
        if (!request || typeof request !== "object" || Array.isArray(request) || !host)
            return;
        request.origin = origin;
        request.tab = tab;
        host.postMessage(request);
    });
    page.onDisconnect.addListener(() => {
        if (!tabs.delete(tab) || !host)
            return;
        if (tabs.size === 0) {
            // The last tab left: the host ends and gives the reader back.
            host.disconnect();
            host = null;
        } else {
            host.postMessage({ v: 1, tab: tab, close: true });
        }
    });
    // Opens the tab's connection: the host answers with its hello or refuses the page.
    port.postMessage({ v: 1, tab: tab, origin: origin });
});
