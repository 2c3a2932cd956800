/*
 * Compares the caller named in the program's arguments with the one extension id known for that
 * browser family, and returns the verdict with a line for the log.
 */
#include "nativecaller.h"

#include "logtext.h"

namespace NativeCaller {

Check check(const QStringList& arguments) {
    Check result;
    if (arguments.isEmpty()) {
        result.error = QStringLiteral("no caller named: a browser starts this with the "
                                      "extension's origin or id");
        return result;
    }
    const QString first = arguments.first();
    // Tested first, since Chromium may pass a second argument too, which the Firefox branch would
    // take for an id.
    if (first.startsWith(QLatin1String("chrome-extension://"))) {
        result.caller = first;
        // The whole origin has to match, closing slash included.
        result.ok = first == QLatin1String("chrome-extension://") +
                                 QLatin1String(ChromiumExtensionId) + QLatin1Char('/');
    } else if (arguments.size() >= 2) {
        // Firefox: the manifest's path, then the extension's id.
        result.caller = arguments.at(1);
        result.ok = result.caller == QLatin1String(FirefoxExtensionId);
    }
    // A single argument of another form leaves `caller` empty, so that argument is quoted instead.
    if (!result.ok)
        result.error = QStringLiteral("not the card reader extension: %1")
                           .arg(LogText::quoted(result.caller.isEmpty() ? first : result.caller));
    return result;
}

} // namespace NativeCaller
