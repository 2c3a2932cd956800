/*
 * The extension's service worker: for each page that uses the reader (one
 * port from its content script) it starts the native host and relays the
 * page's requests and the host's answers. Every request gets the page's
 * origin as the browser reports it for the port; whatever the page put
 * there is overwritten. The host decides whether that origin may read the
 * card. Closing the page's port (the tab closes or navigates away) closes
 * the host's port, and the host ends.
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

chrome.runtime.onConnect.addListener((page) => {
    const sender = page.sender || {};
    // Only the content script of a tab's top page, which the manifest places.
    if (page.name !== HOST || !sender.tab || sender.frameId !== 0 || !sender.url) {
        page.disconnect();
        return;
    }
    const origin = pageOrigin(sender);
    let host;
    try {
        host = chrome.runtime.connectNative(HOST);
    } catch (error) {
        page.disconnect();
        return;
    }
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
        page.postMessage(message);
    });
    host.onDisconnect.addListener(() => {
        void chrome.runtime.lastError; // the host ended or could not start
        page.disconnect();
    });
    page.onMessage.addListener((request) => {
        if (!request || typeof request !== "object" || Array.isArray(request))
            return;
        request.origin = origin;
        host.postMessage(request);
    });
    page.onDisconnect.addListener(() => host.disconnect());
    // Opens the connection: the host answers with its hello or refuses the page.
    host.postMessage({ v: 1, origin: origin });
});
