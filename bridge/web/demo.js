// The demo page, an operator's tool: every button calls the method it names
// and says plainly whether it worked.
(function () {
    "use strict";

    const $ = (id) => document.getElementById(id);
    const METHODS = ["ListReaderCard", "ReadCard", "ReadICCID", "ReadCardType", "WriteCard"];
    const TEXT_FIELDS = ["Name", "Nation", "Address", "CardNo", "IssuedAt", "CardReaderId", "iccidnum"];
    // The other kinds of card's fields: their rows show only when the card has them.
    const KIND_FIELDS = ["CardKind", "EnglishName", "Nationality", "PassNumber", "IssueCount",
                         "CardVersion", "AuthorityCode"];
    const KINDS = {
        I: "外国人永久居留身份证 (foreign permanent resident ID card, 2017)",
        J: "港澳台居民居住证 (residence permit for Hong Kong, Macao and Taiwan residents)",
        Y: "外国人永久居留身份证 (foreign permanent resident ID card, 2023)",
    };
    const RECORD_CELLS = TEXT_FIELDS.concat(["SexDesc", "Born", "Validity"]);
    // This page talks to the bridge that served it, even where the card reader
    // extension is installed (the extension serves the sites on its list).
    const reader = new IDCardReader(undefined, { transport: "bridge" });
    let running = false;

    // What each method answers when it worked; ReadCardType's 1 (already
    // written) is an answer too. Everything else is a failure.
    const SUCCEEDED = {
        ListReaderCard: ["1"],
        ReadCard: ["0"],
        ReadICCID: ["0"],
        ReadCardType: ["0", "1"],
        WriteCard: ["0"],
    };
    const NO_READER = { ListReaderCard: ["0"], ReadCard: ["-1"], ReadICCID: ["-1"], ReadCardType: ["-1"], WriteCard: ["-1"] };

    // What the reader checks again: an IMSI is 15 digits, an SMS centre 11
    // digits (a Chinese number) or "+" and 13 digits.
    function writeProblem(imsi, sms) {
        if (!/^[0-9]{15}$/.test(imsi))
            return "IMSI须为15位数字，现为“" + imsi + "” (an IMSI is 15 digits)";
        if (!/^([0-9]{11}|\+[0-9]{13})$/.test(sms))
            return "短信中心号码须为11位数字或+加13位数字，现为“" + sms + "” (an SMS centre is 11 digits, or + and 13 digits)";
        return "";
    }

    // YYYYMMDD as 2024年01月31日; anything else (长期, a damaged field) as it is.
    function asDate(text) {
        const match = /^([0-9]{4})([0-9]{2})([0-9]{2})$/.exec(text || "");
        return match ? match[1] + "年" + match[2] + "月" + match[3] + "日" : text || "";
    }

    function setEnabled() {
        for (const method of METHODS)
            $(method).disabled = running || !reader.connected;
    }

    function setStatus() {
        const status = $("status");
        if (reader.connected) {
            status.textContent = "已连接读卡服务 (connected to cardbridge)";
            status.className = "status up";
        } else if (reader.refusal) {
            status.textContent = "本页面未获准使用读卡器 (this page may not use the card reader: " +
                reader.refusal.message + ")";
            status.className = "status refused";
        } else {
            status.textContent = "未连接读卡服务，重试中 (no bridge, retrying)…";
            status.className = "status down";
        }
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
        for (const name of TEXT_FIELDS)
            $("field-" + name).textContent = reader[name];
        $("field-SexDesc").textContent = reader.SexDesc ? reader.SexDesc + " (" + reader.Sex + ")" : "";
        $("field-Born").textContent = asDate(reader.Born);
        $("field-Validity").textContent = reader.EffectedDate
            ? asDate(reader.EffectedDate) + " – " + asDate(reader.ExpiredDate) : "";
        showImage($("photo"), reader.Picture);
        showImage($("card-image"), reader.CardImage);
        for (const name of KIND_FIELDS) {
            const value = reader[name] || "";
            $("field-" + name).textContent =
                name === "CardKind" && KINDS[value] ? value + " " + KINDS[value] : value;
            $("row-" + name).hidden = !value;
        }
    }

    // The customer's record and the last answer go, without waiting for a bridge.
    function clearRecord() {
        for (const name of RECORD_CELLS)
            $("field-" + name).textContent = "";
        for (const name of KIND_FIELDS) {
            $("field-" + name).textContent = "";
            $("row-" + name).hidden = true;
        }
        showImage($("photo"), "");
        showImage($("card-image"), "");
        $("result").hidden = true;
        for (const id of ["result-verdict", "result-text", "result-call", "result-value"])
            $(id).textContent = "";
    }

    // outcome: "running", "done", "no-reader" or "failed".
    function showResult(call, value, text, outcome) {
        const verdicts = {
            running: "进行中 (running)",
            done: "成功 (done)",
            "no-reader": "失败：未找到读卡器 (failed: no reader)",
            failed: "失败 (failed)",
        };
        $("result").hidden = false;
        $("result").className = "result " + outcome;
        $("result-verdict").textContent = verdicts[outcome];
        $("result-text").textContent = text;
        $("result-call").textContent = call;
        $("result-value").textContent = value;
    }

    function showProblem(text) {
        $("write-problem").textContent = text;
        $("write-problem").hidden = !text;
    }

    async function run(method) {
        const args = method === "WriteCard" ? [$("imsi").value.trim(), $("sms").value.trim()] : [];
        if (method === "WriteCard") {
            const problem = writeProblem(args[0], args[1]);
            showProblem(problem);
            if (problem || !window.confirm("把 IMSI " + args[0] + " 和短信中心 " + args[1] +
                " 写入SIM卡？\nWrite them to the SIM card?"))
                return;
        }
        const call = method + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
        running = true;
        setEnabled();
        showResult(call, "…", "", "running");
        try {
            const value = await reader[method](...args);
            const outcome = SUCCEEDED[method].includes(String(value))
                ? "done" : NO_READER[method].includes(String(value)) ? "no-reader" : "failed";
            showResult(call, JSON.stringify(value), IDCardReader.resultText(method, value, reader), outcome);
            showFields();
        } catch (error) {
            showResult(call, error.kind || "error", error.message, "failed");
        } finally {
            running = false;
            setEnabled();
        }
    }

    for (const method of METHODS)
        $(method).addEventListener("click", () => run(method));
    for (const id of ["imsi", "sms"])
        $(id).addEventListener("input", () => showProblem(""));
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
    // The bridge that answers next may be another program than the one that
    // read the card shown: the previous customer's record goes now.
    reader.addEventListener("disconnect", () => {
        count("disconnects");
        clearRecord();
        setStatus();
    });
    reader.addEventListener("reconnect", () => {
        count("reconnects");
        clearRecord();
        showFields();
    });
    reader.addEventListener("refused", setStatus);
    setStatus();
})();
