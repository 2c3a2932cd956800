/*
 * The extension's content script, on the pages the manifest lists: it tells
 * the page that the extension is there (the attribute data-cardbridge-reader
 * on <html>) and relays between the page's idcardreader.js and the service
 * worker. The page talks to it with window.postMessage:
 *   page:      {cardbridge: "page", channel, op: "open" | "send" | "close", text}
 *   extension: {cardbridge: "extension", channel, op: "message" | "close", text, code}
 * where text is a message of the bridge's format, version 1. All reader
 * objects of a page share one port, hence one connection in the host per tab; request
 * ids are renumbered on the way so that they cannot collide.
 */
(() => {
    "use strict";

    const HOST = "org.cardbridge.reader";
    // Host errors that end the connection.
    const REFUSED = "OriginNotAllowed";
    const ENDING = [REFUSED, "OriginChanged", "TooLarge"];

    if (window.top !== window)
        return;
    if (document.documentElement)
        document.documentElement.setAttribute("data-cardbridge-reader", "1");

    let port = null;
    let hello = null;
    let refusal = null; // the host's answer that this page may not use the reader
    let nextId = 1;
    const channels = new Set();
    const pending = new Map(); // id sent on -> {channel, id the page gave}

    function toPage(channel, op, extra) {
        window.postMessage(Object.assign({ cardbridge: "extension", channel: channel, op: op }, extra),
            window.location.origin);
    }

    function sendText(channel, message) {
        toPage(channel, "message", { text: JSON.stringify(message) });
    }

    function badMessage(channel, id, text) {
        sendText(channel, { v: 1, type: "error", id: id, error: { kind: "input", code: "BadMessage", message: text } });
    }

    function hostMessage(message) {
        if (!message || typeof message !== "object")
            return;
        if (message.type === "hello") {
            hello = message;
            for (const channel of channels)
                sendText(channel, message);
            return;
        }
        if (message.type === "error" && message.id === null && message.error &&
            ENDING.includes(message.error.code)) {
            if (message.error.code === REFUSED) {
                // The page's reader tells its caller at once, as "refused".
                refusal = message;
                for (const channel of channels)
                    sendText(channel, message);
            }
            return; // the host ends; the port closes next
        }
        const target = pending.get(message.id);
        if (!target)
            return;
        pending.delete(message.id);
        message.id = target.id;
        sendText(target.channel, message);
    }

    function openPort() {
        port = chrome.runtime.connect({ name: HOST });
        port.onMessage.addListener(hostMessage);
        port.onDisconnect.addListener(() => {
            port = null;
            hello = null;
            pending.clear();
            // 1008: this page may not use the reader; 1006: the host ended.
            for (const channel of channels)
                toPage(channel, "close", { code: refusal ? 1008 : 1006 });
            channels.clear();
        });
    }

    function send(channel, text) {
        let request = null;
        try {
            request = JSON.parse(text);
        } catch (error) {
            badMessage(channel, null, "the message is no JSON");
            return;
        }
        if (!request || typeof request !== "object" || Array.isArray(request)) {
            badMessage(channel, null, "a request is a JSON object");
            return;
        }
        const id = request.id === undefined ? null : request.id;
        if (id !== null && typeof id !== "number" && typeof id !== "string") {
            badMessage(channel, null, "\"id\" must be a number or a string");
            return;
        }
        const sent = nextId++;
        pending.set(sent, { channel: channel, id: id });
        request.id = sent;
        port.postMessage(request);
    }

    window.addEventListener("message", (event) => {
        const message = event.data;
        if (event.source !== window || !message || message.cardbridge !== "page" ||
            typeof message.channel !== "string")
            return;
        const channel = message.channel;
        if (message.op === "open") {
            if (refusal) {
                sendText(channel, refusal);
                toPage(channel, "close", { code: 1008 });
                return;
            }
            channels.add(channel);
            if (!port)
                openPort();
            else if (hello)
                sendText(channel, hello);
        } else if (message.op === "send" && channels.has(channel) && port) {
            send(channel, String(message.text));
        } else if (message.op === "close" && channels.delete(channel)) {
            for (const [id, target] of pending) {
                if (target.channel === channel)
                    pending.delete(id);
            }
            if (channels.size === 0 && port) {
                port.disconnect();
                port = null;
                hello = null;
            }
        }
    });
})();
