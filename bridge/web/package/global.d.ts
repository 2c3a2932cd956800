// The classic script (idcardreader.js in a <script> element) puts the same
// classes on the page's global object:
//   /// <reference types="cardbridge-idcardreader/global" />
import type { BridgeError as ModuleBridgeError, IDCardReader as ModuleReader } from "./idcardreader.js";

declare global {
    var IDCardReader: typeof ModuleReader;
    var BridgeError: typeof ModuleBridgeError;
}
export {};
