// The demo page: every button calls the method it names and shows the answer.
(function () {
    "use strict";

    const $ = (id) => document.getElementById(id);
    const METHODS = ["ListReaderCard", "ReadCard", "ReadICCID", "ReadCardType", "WriteCard"];
    const FIELDS = ["Name", "Nation", "Born", "Address", "CardNo", "IssuedAt", "CardReaderId", "iccidnum"];
    const reader = new IDCardReader();
    let running = false;

    function setEnabled() {
        for (const method of METHODS)
            $(method).disabled = running || !reader.connected;
    }

    function setStatus() {
        const status = $("status");
        status.textContent = reader.connected ? "已连接 (connected)" : "未连接，重试中 (no bridge, retrying)…";
        status.className = "status " + (reader.connected ? "up" : "down");
        setEnabled();
    }

    function showImage(element, base64) {
        if (base64) {
            element.src = "data:image/jpeg;base64," + base64;
            element.hidden = false;
        } else {
            element.removeAttribute("src");
            element.hidden = true;
        }
    }

    function showFields() {
        for (const name of FIELDS)
            $("field-" + name).textContent = reader[name];
        $("field-SexDesc").textContent = reader.SexDesc ? reader.SexDesc + " (" + reader.Sex + ")" : "";
        $("field-Validity").textContent = reader.EffectedDate ? reader.EffectedDate + " – " + reader.ExpiredDate : "";
        showImage($("photo"), reader.Picture);
        showImage($("card-image"), reader.CardImage);
    }

    function showResult(call, value, text, failed) {
        $("result").hidden = false;
        $("result").className = "result " + (failed ? "failed" : "done");
        $("result-call").textContent = call;
        $("result-value").textContent = value;
        $("result-text").textContent = text;
    }

    async function run(method) {
        const args = method === "WriteCard" ? [$("imsi").value.trim(), $("sms").value.trim()] : [];
        if (method === "WriteCard" &&
            !window.confirm("把 IMSI " + args[0] + " 和短信中心 " + args[1] + " 写入SIM卡？\nWrite them to the SIM card?"))
            return;
        const call = method + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
        running = true;
        setEnabled();
        showResult(call, "…", "进行中 (running)", false);
        try {
            const value = await reader[method](...args);
            showResult(call, JSON.stringify(value), IDCardReader.resultText(method, value), false);
            showFields();
        } catch (error) {
            showResult(call, error.kind || "error", error.message, true);
        } finally {
            running = false;
            setEnabled();
        }
    }

    for (const method of METHODS)
        $(method).addEventListener("click", () => run(method));
    // The counts tell a watcher (a person, a test) that the page reconnected.
    const count = (key) => {
        const status = $("status");
        status.dataset[key] = String(Number(status.dataset[key] || 0) + 1);
    };
    reader.addEventListener("connect", () => {
        count("connects");
        setStatus();
        showFields();
    });
    reader.addEventListener("disconnect", () => {
        count("disconnects");
        setStatus();
    });
    // The bridge that answers now may be another program than the one that
    // read the card shown: the previous customer's record goes.
    reader.addEventListener("reconnect", () => {
        count("reconnects");
        showFields();
        $("result").hidden = true;
        $("result-call").textContent = "";
        $("result-value").textContent = "";
        $("result-text").textContent = "";
    });
    setStatus();
})();
