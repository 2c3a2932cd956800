/**
 * The identity card reader for web pages: the browser plug-in's IDCardReader,
 * reached through the card bridge (cardbridge) on this machine or the card
 * reader extension. Methods return promises of the plug-in's results; reader
 * failures are results, a call that cannot be made rejects with a BridgeError.
 *
 *   import { IDCardReader } from "cardbridge-idcardreader";
 *   const reader = await IDCardReader.connect();
 *   if (await reader.ReadCard() === "0") show(reader.Name, reader.CardNo);
 */

/** ReadCard: "0" read; "-1" no reader; "-2" the card could not be read; "-4" timeout; "-6" no card, or it cannot be selected. */
export type ReadCardResult = "0" | "-1" | "-2" | "-4" | "-6";
/** ListReaderCard: 1 a reader is open and answers; 0 none. */
export type ListReaderCardResult = 0 | 1;
/** ReadICCID: 0 read into `iccidnum`; -1 no reader; -2 failed or not supported; -4 timeout. */
export type ReadICCIDResult = 0 | -1 | -2 | -4;
/** ReadCardType: 0 blank SIM card; 1 already written; -1 no reader; -2 failed; -4 timeout. */
export type ReadCardTypeResult = 0 | 1 | -1 | -2 | -4;
/**
 * WriteCard: 0 written; -1 no reader; -2 failed; -3 malformed input (an IMSI is
 * 15 digits, an SMS centre 11 digits or "+" and 13 digits); -4 timeout.
 */
export type WriteCardResult = 0 | -1 | -2 | -3 | -4;

/** The results of each method, by name. */
export interface ResultTypes {
    ListReaderCard: ListReaderCardResult;
    ReadCard: ReadCardResult;
    ReadICCID: ReadICCIDResult;
    ReadCardType: ReadCardTypeResult;
    WriteCard: WriteCardResult;
}
export type MethodName = keyof ResultTypes | "about";

/** The properties: strings, empty until a call fills them, read-only. */
export type PropertyName =
    | "Name"
    | "Sex"
    | "Nation"
    | "Born"
    | "Address"
    | "CardNo"
    | "IssuedAt"
    | "EffectedDate"
    | "ExpiredDate"
    | "Picture"
    | "CardReaderId"
    | "SexDesc"
    | "iccidnum"
    | "CardKind"
    | "EnglishName"
    | "Nationality"
    | "PassNumber"
    | "IssueCount"
    | "CardVersion"
    | "AuthorityCode"
    | "CardImage"
    | "ReaderSetup";

/**
 * What to do about a call that could not be made: "input" fix the call
 * (unknown member, wrong argument count or type); "busy" another call runs,
 * try again; "internal" the bridge's fault; "disconnected" no bridge answered
 * (or the bridge refused this page at the handshake, which browsers do not
 * tell apart); "refused" the reader's side named this page's site as not allowed.
 */
export type BridgeErrorKind = "input" | "busy" | "internal" | "disconnected" | "refused";

export class BridgeError extends Error {
    constructor(kind: BridgeErrorKind, code: string, message: string);
    readonly name: "BridgeError";
    readonly kind: BridgeErrorKind;
    /**
     * The bridge's code: "BadMessage", "UnsupportedVersion", "UnknownMember",
     * "WrongArgumentCount", "WrongArgumentType", "Busy", "ObjectGone",
     * "InvocationFailed", "OriginNotAllowed", or the client's own
     * "NotConnected", "ConnectionLost", "Closed", "BadUrl".
     */
    readonly code: string;
}

export interface IDCardReaderOptions {
    /** How long a call (and connect()) waits for a connection, in ms. Default 5000. */
    waitMs?: number;
    /** The longest pause between attempts to reach the bridge, in ms. Default 5000. */
    retryMaxMs?: number;
    /** "auto" (default): the card reader extension where it serves the page, else the bridge. */
    transport?: "auto" | "bridge";
}

/**
 * "connect": a bridge answers (each time); "disconnect": it went away;
 * "reconnect": after "connect" when a bridge answers again after a loss: it
 * may be another program than before, drop what the page shows of earlier
 * answers; "refused": the reader's side turned this page away (`refusal`).
 */
export type IDCardReaderEventType = "connect" | "disconnect" | "reconnect" | "refused";

export class IDCardReader extends EventTarget {
    /** Message format version spoken with the bridge. */
    static readonly PROTOCOL: 1;
    static readonly BridgeError: typeof BridgeError;

    /** A connected reader; rejects with a BridgeError when none is reached in `waitMs`. */
    static connect(url?: string, options?: IDCardReaderOptions): Promise<IDCardReader>;
    /**
     * The clear text (Chinese, then English) of `value` as returned by
     * `method`; given `reader`, "no reader" caused by the settings says so.
     */
    static resultText<M extends keyof ResultTypes>(method: M, value: ResultTypes[M], reader?: IDCardReader): string;
    static resultText(method: string, value: unknown, reader?: IDCardReader): string;

    /**
     * Starts connecting at once (default: ws://127.0.0.1:17400/, or the
     * bridge this script was loaded from); the methods work once connected.
     */
    constructor(url?: string, options?: IDCardReaderOptions);

    /** The bridge's WebSocket URL, or "extension:". */
    readonly url: string;
    readonly connected: boolean;
    readonly refusal: BridgeError | null;

    /** Resolves when connected; rejects after `timeoutMs` (none: waits on). */
    ready(timeoutMs?: number): Promise<void>;
    /** Calls a method by name. */
    call<M extends keyof ResultTypes>(name: M, ...args: M extends "WriteCard" ? [imsi: string, smsNum: string] : []): Promise<ResultTypes[M]>;
    call(name: string, ...args: unknown[]): Promise<unknown>;
    /** Reads a property from the bridge (the properties below already hold the values after each call). */
    get(name: PropertyName): Promise<string>;
    /** Disconnects for good. */
    close(): void;

    /** Opens the reader: 1 when one answers. */
    ListReaderCard(): Promise<ListReaderCardResult>;
    /** Reads the identity card into the properties. */
    ReadCard(): Promise<ReadCardResult>;
    /** Reads the SIM card's ICCID into `iccidnum`. */
    ReadICCID(): Promise<ReadICCIDResult>;
    /** Tells a blank SIM card from a written one. */
    ReadCardType(): Promise<ReadCardTypeResult>;
    /** Writes the SMS centre, then (only if that worked) the IMSI. */
    WriteCard(imsi: string, smsNum: string): Promise<WriteCardResult>;
    about(): Promise<void>;

    /** 姓名 */
    readonly Name: string;
    /** 性别 code: "1" male, "2" female (see SexDesc). */
    readonly Sex: string;
    /** 民族, as text: 汉, 蒙古, … */
    readonly Nation: string;
    /** 出生: YYYYMMDD. */
    readonly Born: string;
    /** 住址 */
    readonly Address: string;
    /** 公民身份号码 */
    readonly CardNo: string;
    /** 签发机关 */
    readonly IssuedAt: string;
    /** 有效期限 start: YYYYMMDD. */
    readonly EffectedDate: string;
    /** 有效期限 end: YYYYMMDD (a card valid without end says 长期). */
    readonly ExpiredDate: string;
    /** The photo, Base64 JPEG. */
    readonly Picture: string;
    readonly CardReaderId: string;
    /** 性别 as text: 男, 女 (未知 for another code). */
    readonly SexDesc: string;
    /** The SIM card's ICCID after ReadICCID. */
    readonly iccidnum: string;
    /**
     * The kind of card: "" 居民身份证; "I" 外国人永久居留身份证 (2017);
     * "J" 港澳台居民居住证; "Y" 外国人永久居留身份证 (2023). The fields below
     * are empty where the kind has none; Name is the Chinese name, or the
     * English one where the card has no Chinese name; a foreigner's card has
     * no Address, Nation or (2017) IssuedAt, a permit no Nation.
     */
    readonly CardKind: string;
    /** "I", "Y": the English name, surname first. */
    readonly EnglishName: string;
    /** "I": 国籍, the 3-letter code (ISO 3166-1 alpha-3). */
    readonly Nationality: string;
    /** "J": 通行证号码, the travel permit's number. */
    readonly PassNumber: string;
    /** "J": 签发次数, two digits. */
    readonly IssueCount: string;
    /** "I": 证件版本. */
    readonly CardVersion: string;
    /** "I": 受理机关代码, a code. */
    readonly AuthorityCode: string;
    /** The picture of both card faces, Base64 JPEG (the bridge's addition). */
    readonly CardImage: string;
    /**
     * Why the bridge's settings name no reader type it knows (then every
     * call finds no reader); empty when they do (the bridge's addition).
     */
    readonly ReaderSetup: string;

    addEventListener(type: IDCardReaderEventType, listener: (event: Event) => void, options?: boolean | AddEventListenerOptions): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
    removeEventListener(type: IDCardReaderEventType, listener: (event: Event) => void, options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions): void;
}

export default IDCardReader;
