/*
 * idcardreader.js: the identity card reader for web pages, through the card
 * bridge (cardbridge) on this machine. No build step, no framework: serve
 * the versioned copy (idcardreader-VERSION.js) from your own site and load
 * it with the integrity value the README gives. Never load it from the
 * loopback address: whatever program holds the bridge's port would run its
 * script in your site's origin (the bridge serves it to its own page only).
 *
 *   <script src="/js/idcardreader-VERSION.js" integrity="sha384-..."></script>
 *   const reader = await IDCardReader.connect();
 *   if (await reader.ReadCard() === "0")
 *       show(reader.Name, reader.CardNo, "data:image/jpeg;base64," + reader.Picture);
 *
 * The object mirrors the browser plug-in's IDCardReader: the same methods,
 * each returning a promise of the plug-in's result, and the same read-only
 * properties, holding the values after the last call (plus CardImage, the
 * picture of both card faces, which the bridge composes only when asked: it
 * comes with ReadCard while the page reads the property, and
 * `await reader.get("CardImage")` fetches it at any time). Its methods and properties are the ones the
 * bridge announces. When the bridge goes away the object reconnects by
 * itself; a call made meanwhile waits for it a few seconds. Events:
 * "connect" (each time a bridge answers), "disconnect", and "reconnect"
 * after "connect" when a bridge answers again after a loss: it may be
 * another program than before, so a page drops what it showed from the
 * earlier connection (the properties already start empty); "refused" when
 * the reader's side turns this page away (see `refusal`).
 *
 * A call that cannot be made rejects with a BridgeError whose `kind` says
 * what to do: "input" (fix the call), "busy" (another call runs: try again),
 * "internal" (the bridge's fault), "disconnected" (no bridge answered),
 * "refused" (this page's site is not on the reader's allow-list). Reader
 * failures are results, never errors, as with the plug-in: "-1" or 0 from
 * ListReaderCard means no reader is attached, since a page is only ever
 * connected once its site is allowed.
 *
 * The same file is the package's classic script; the build wraps it into
 * the ES module (idcardreader.mjs) that exports IDCardReader and BridgeError.
 *
 * Where the card reader extension is installed and lists the page, the
 * object talks to the reader through the extension instead (no port, no
 * bridge needed); the options' transport: "bridge" or an explicit url keeps
 * it on the bridge.
 */
(function (global) {
    "use strict";

    const PROTOCOL = 1;
    const CARD_IMAGE = "CardImage";
    const DEFAULT_PORT = 17400;

    // Loaded from the bridge (its demo page), the client talks to that
    // bridge; served by a site, to the bridge on its default port.
    const LOOPBACK_NAMES = ["127.0.0.1", "localhost", "[::1]"];
    const SCRIPT_URL = (function () {
        const script = typeof document !== "undefined" ? document.currentScript : null;
        if (script && script.src) {
            const src = new URL(script.src);
            if (src.protocol === "http:" && LOOPBACK_NAMES.includes(src.hostname))
                return "ws://" + src.host + "/";
        }
        return "ws://127.0.0.1:" + DEFAULT_PORT + "/";
    })();

    // The card reader extension marks the pages it serves.
    function extensionPresent() {
        return typeof document !== "undefined" && document.documentElement !== null &&
            document.documentElement.hasAttribute("data-cardbridge-reader");
    }

    // The extension's channel, with the little of WebSocket the reader uses:
    // the extension's content script relays to the browser's native host.
    class ExtensionSocket {
        constructor() {
            this.readyState = 0;
            this.onmessage = null;
            this.onclose = null;
            this._channel = Date.now().toString(36) + Math.random().toString(36).slice(2);
            this._listener = (event) => {
                const m = event.data;
                if (event.source !== window || !m || m.cardbridge !== "extension" || m.channel !== this._channel)
                    return;
                if (m.op === "message") {
                    this.readyState = 1;
                    if (this.onmessage)
                        this.onmessage({ data: m.text });
                } else if (m.op === "close") {
                    this._ended(m.code || 1006);
                }
            };
            window.addEventListener("message", this._listener);
            this._post("open");
        }

        send(text) {
            this._post("send", text);
        }

        close(code) {
            if (this.readyState !== 3)
                this._post("close");
            this._ended(code || 1000);
        }

        _post(op, text) {
            window.postMessage({ cardbridge: "page", channel: this._channel, op: op, text: text }, window.location.origin);
        }

        _ended(code) {
            if (this.readyState === 3)
                return;
            this.readyState = 3;
            window.removeEventListener("message", this._listener);
            if (this.onclose)
                this.onclose({ code: code });
        }
    }

    class BridgeError extends Error {
        constructor(kind, code, message) {
            super(message);
            this.name = "BridgeError";
            this.kind = kind;
            this.code = code;
        }
    }

    // A connected page has passed the site check, so -1 here means no reader.
    const NO_READER = "未找到读卡器：请检查读卡器是否已连接 (no card reader found: is it plugged in?)";
    // The settings name no reader type the bridge knows (ReaderSetup says why).
    const NOT_CONFIGURED = "未配置读卡器类型，请联系管理员 (the reader type is not configured: ";
    const TIMEOUT = "读卡器响应超时 (the reader did not answer in time)";
    const FAILED = "操作失败，或此读卡器不支持 (failed, or not supported by this reader)";

    // Clear text for every result the plug-in's methods give.
    const RESULT_TEXTS = {
        ListReaderCard: { "1": "读卡器已就绪 (reader ready)", "0": NO_READER },
        ReadCard: {
            "0": "读卡成功 (card read)",
            "-1": NO_READER,
            "-2": "读卡失败 (the card could not be read)",
            "-4": TIMEOUT,
            "-6": "未放卡或无法选中身份证 (no card on the reader, or it cannot be selected)",
        },
        ReadICCID: { "0": "已读取ICCID (ICCID read, see iccidnum)", "-1": NO_READER, "-2": FAILED, "-4": TIMEOUT },
        ReadCardType: {
            "0": "空白SIM卡 (blank SIM card)",
            "1": "SIM卡已写入 (SIM card already written)",
            "-1": NO_READER,
            "-2": FAILED,
            "-4": TIMEOUT,
        },
        WriteCard: {
            "0": "写卡成功 (SIM card written)",
            "-1": NO_READER,
            "-2": FAILED,
            "-3": "参数错误：IMSI为15位数字，短信中心号码为11位数字或+加13位数字 " +
                "(malformed: an IMSI is 15 digits, an SMS centre 11 digits or + and 13 digits)",
            "-4": TIMEOUT,
        },
    };

    class IDCardReader extends EventTarget {
        // Starts connecting to `url` (default: the bridge this script came from,
        // else ws://127.0.0.1:17400/). Options: waitMs (how long a call waits
        // for a connection, 5000), retryMaxMs (longest pause between attempts, 5000).
        constructor(url, options) {
            super();
            this._options = Object.assign({ waitMs: 5000, retryMaxMs: 5000, transport: "auto" }, options);
            this._viaExtension = !url && this._options.transport !== "bridge" && extensionPresent();
            this.url = this._viaExtension ? "extension:" : url || SCRIPT_URL;
            this._pending = new Map();
            this._nextId = 1;
            this._state = {};
            this._imageWanted = true; // the first read brings the card image
            this._imageStale = false; // a read since the card image was fetched
            this._members = [];
            this._connected = false;
            this._lostOnce = false;
            this._closed = false;
            this._refusal = null;
            this._retryMs = 250;
            this._waiters = [];
            this._open();
        }

        // A reader whose methods and properties are there: resolves once connected.
        static connect(url, options) {
            const reader = new IDCardReader(url, options);
            return reader.ready(reader._options.waitMs).then(
                () => reader,
                (error) => {
                    reader.close();
                    throw error;
                });
        }

        // Clear text for `value` as returned by `method`; given the reader, a
        // missing reader that the settings caused says so (its ReaderSetup).
        static resultText(method, value, reader) {
            const texts = RESULT_TEXTS[method];
            const text = texts && texts[String(value)];
            if (text === NO_READER && reader && reader.ReaderSetup)
                return NOT_CONFIGURED + reader.ReaderSetup + ")";
            return text || "未知结果 (unknown result) " + value;
        }

        get connected() {
            return this._connected;
        }

        // The BridgeError (kind "refused") of the last attempt when the reader's
        // side turned this page away; null once a connection is made.
        get refusal() {
            return this._refusal;
        }

        // Resolves when connected; rejects after `timeoutMs` without a bridge.
        ready(timeoutMs) {
            if (this._connected)
                return Promise.resolve();
            if (this._closed)
                return Promise.reject(new BridgeError("disconnected", "Closed", "the reader was closed"));
            if (this._refusal)
                return Promise.reject(this._refusal);
            return new Promise((resolve, reject) => {
                const waiter = { resolve: resolve, reject: reject, timer: null };
                if (timeoutMs !== undefined)
                    waiter.timer = setTimeout(() => {
                        this._waiters = this._waiters.filter((w) => w !== waiter);
                        // A refused handshake looks the same to a page as no bridge at all.
                        reject(new BridgeError("disconnected", "NotConnected",
                            "no card bridge answers at " + this.url +
                            ", or it does not admit this page (its [Bridge] allowedOrigins)"));
                    }, timeoutMs);
                this._waiters.push(waiter);
            });
        }

        // Calls a method by name; the named methods do the same.
        call(name, ...args) {
            const message = { call: name, args: args };
            if (name !== "ReadCard" || !this._members.includes(CARD_IMAGE))
                return this._request(message);
            // The bridge composes the card image when asked: it comes with a read only while
            // the page reads CardImage (and with the first read), else on request.
            message.onRequest = [CARD_IMAGE];
            const read = this._request(message).then((value) => {
                if (value === "0")
                    this._imageStale = true;
                return value;
            });
            if (!this._imageWanted)
                return read;
            this._imageWanted = false;
            const image = this.get(CARD_IMAGE).catch(() => "");
            return Promise.all([read, image]).then((both) => both[0]);
        }

        // Reads a property from the bridge (the properties already hold the values after each call).
        get(name) {
            return this._request({ get: name }).then((value) => {
                if (name === CARD_IMAGE) {
                    this._state = Object.assign({}, this._state, { [CARD_IMAGE]: value });
                    this._imageStale = false;
                }
                return value;
            });
        }

        // CardImage as a property: what was fetched; reading it asks for it with the next reads.
        _cardImage() {
            this._imageWanted = true;
            if (this._imageStale) {
                this._imageStale = false;
                this._state = Object.assign({}, this._state, { [CARD_IMAGE]: "" });
                this.get(CARD_IMAGE).catch(() => {});
            }
            return CARD_IMAGE in this._state ? this._state[CARD_IMAGE] : "";
        }

        // Disconnects for good.
        close() {
            this._closed = true;
            clearTimeout(this._retryTimer);
            if (this._socket)
                this._socket.close(1000);
            this._failWaiters(new BridgeError("disconnected", "Closed", "the reader was closed"));
        }

        _request(message) {
            return this.ready(this._options.waitMs).then(() => new Promise((resolve, reject) => {
                if (!this._socket || this._socket.readyState !== 1) {
                    reject(new BridgeError("disconnected", "ConnectionLost", "the connection to the card bridge was lost"));
                    return;
                }
                const id = this._nextId++;
                message.id = id;
                message.v = PROTOCOL;
                this._pending.set(id, { resolve: resolve, reject: reject });
                this._socket.send(JSON.stringify(message));
            }));
        }

        _open() {
            let socket;
            try {
                socket = this._viaExtension ? new ExtensionSocket() : new WebSocket(this.url);
            } catch (error) {
                this._failWaiters(new BridgeError("disconnected", "BadUrl", String(error.message || error)));
                return;
            }
            this._socket = socket;
            socket.onmessage = (event) => this._received(event.data);
            socket.onclose = (event) => this._lost(socket, event);
        }

        _received(text) {
            let message;
            try {
                message = JSON.parse(text);
            } catch (error) {
                return;
            }
            if (message.type === "hello") {
                this._welcome(message);
                return;
            }
            if (message.type === "error" && message.id === null && message.error &&
                message.error.code === "OriginNotAllowed") {
                this._refused(message.error);
                return;
            }
            const pending = this._pending.get(message.id);
            if (!pending)
                return;
            this._pending.delete(message.id);
            if (message.type === "error") {
                const e = message.error || {};
                pending.reject(new BridgeError(e.kind || "internal", e.code || "", e.message || "the bridge refused the request"));
                return;
            }
            // A call's state leaves out what did not change (the card image).
            if (message.state)
                this._state = Object.assign({}, this._state, message.state);
            pending.resolve(message.value);
        }

        // The bridge announces the object's members; they become this object's.
        _welcome(message) {
            for (const name of this._members)
                delete this[name];
            this._members = [];
            for (const name of message.methods || []) {
                if (name in this)
                    continue;
                Object.defineProperty(this, name, {
                    value: (...args) => this.call(name, ...args),
                    configurable: true,
                    enumerable: false,
                });
                this._members.push(name);
            }
            for (const name of message.properties || []) {
                if (name in this)
                    continue;
                Object.defineProperty(this, name, {
                    get: name === CARD_IMAGE ? () => this._cardImage()
                        : () => (name in this._state ? this._state[name] : ""),
                    set: () => {
                        throw new TypeError((message.object || "IDCardReader") + "." + name + " is read-only");
                    },
                    configurable: true,
                    enumerable: true,
                });
                this._members.push(name);
            }
            this._state = message.state || {};
            this._connected = true;
            this._refusal = null;
            this._retryMs = 250;
            const waiters = this._waiters;
            this._waiters = [];
            for (const waiter of waiters) {
                clearTimeout(waiter.timer);
                waiter.resolve();
            }
            this.dispatchEvent(new Event("connect"));
            if (this._lostOnce)
                this.dispatchEvent(new Event("reconnect"));
        }

        _lost(socket, event) {
            if (socket !== this._socket)
                return;
            const wasConnected = this._connected;
            this._connected = false;
            this._socket = null;
            const reason = event.code === 1009
                ? "the bridge closed the connection: a request was too large"
                : event.code === 1008
                    ? "the bridge closed the connection: too many answers were left unread"
                    : "the connection to the card bridge was lost";
            for (const pending of this._pending.values())
                pending.reject(new BridgeError("disconnected", "ConnectionLost", reason));
            this._pending.clear();
            if (wasConnected) {
                this._lostOnce = true;
                this.dispatchEvent(new Event("disconnect"));
            }
            if (this._closed)
                return;
            this._retryTimer = setTimeout(() => this._open(), this._retryMs);
            this._retryMs = Math.min(this._retryMs * 2, this._options.retryMaxMs);
        }

        // The reader's side names this page's site as not allowed (the card
        // reader extension's host does; the bridge refuses at the handshake,
        // which a browser shows a page as no bridge at all). Waiting is
        // pointless: callers learn it at once, and later attempts go on in
        // case the operator lists the site.
        _refused(error) {
            this._refusal = new BridgeError("refused", error.code,
                error.message || "this page may not use the card reader");
            this._failWaiters(this._refusal);
            this.dispatchEvent(new Event("refused"));
        }

        _failWaiters(error) {
            const waiters = this._waiters;
            this._waiters = [];
            for (const waiter of waiters) {
                clearTimeout(waiter.timer);
                waiter.reject(error);
            }
        }
    }

    IDCardReader.PROTOCOL = PROTOCOL;
    IDCardReader.BridgeError = BridgeError;
    global.IDCardReader = IDCardReader;
    global.BridgeError = BridgeError;
})(typeof window !== "undefined" ? window : globalThis);
