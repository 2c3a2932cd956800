// A site's page written in TypeScript against the client package's
// declarations: it reads the card and shows the record. mistakes() holds
// calls the declarations must reject: tsc fails on an expected error that
// does not come.
import { BridgeError, IDCardReader, type ReadCardResult, type WriteCardResult } from "cardbridge-idcardreader";

interface Shown {
    connected: boolean;
    via?: string;
    value?: ReadCardResult;
    text?: string;
    name?: string;
    cardNo?: string;
    born?: string;
    photoBytes?: number;
    kind?: string;
    code?: string;
    events: string[];
}

function mistakes(reader: IDCardReader): void {
    // @ts-expect-error ReadCard answers strings ("0"), not numbers
    void reader.ReadCard().then((value) => value === 0);
    // @ts-expect-error the properties are read-only
    reader.Name = "someone else";
    // @ts-expect-error WriteCard takes the IMSI and the SMS centre
    void reader.WriteCard("460001234567890");
    // @ts-expect-error no such method
    void reader.ReadFingerprint();
    // @ts-expect-error -5 is no result of WriteCard
    const written: WriteCardResult = -5;
    void written;
    // @ts-expect-error no such error kind
    void new BridgeError("lost", "X", "y");
}

async function main(): Promise<Shown> {
    const bridge = new URL(window.location.href).searchParams.get("bridge") ?? undefined;
    const events: string[] = [];
    let reader: IDCardReader;
    try {
        reader = await IDCardReader.connect(bridge, { waitMs: 8000 });
    } catch (error) {
        const e = error as BridgeError;
        return { connected: false, kind: e.kind, code: e.code, events: events };
    }
    for (const type of ["connect", "disconnect", "reconnect"] as const)
        reader.addEventListener(type, () => events.push(type));
    if (false as boolean)
        mistakes(reader);
    const value: ReadCardResult = await reader.ReadCard();
    const shown: Shown = {
        connected: true,
        via: reader.url,
        value: value,
        text: IDCardReader.resultText("ReadCard", value),
        name: reader.Name,
        cardNo: reader.CardNo,
        born: reader.Born,
        photoBytes: atob(reader.Picture).length,
        events: events,
    };
    reader.close();
    return shown;
}

const record = document.getElementById("record") as HTMLElement;
main().then(
    (shown) => { record.textContent = JSON.stringify(shown); },
    (error: unknown) => { record.textContent = JSON.stringify({ failed: String(error) }); });
