// nphost: loads an NPAPI plug-in the way a browser on Linux does, embeds it
// in a page and runs a script of calls and property reads on the object.
#include "browser.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {
constexpr const char* DefaultPlugin = "npCardBridge.so";
constexpr const char* DefaultMimeType = "application/idcard-reader";

// Exit statuses.
constexpr int LoadFailed = 1;
constexpr int Usage = 2;
// Takes precedence over NoObject, because main looks at the violations last.
constexpr int RulesBroken = 3;
constexpr int NoObject = 4;

// The raw string ends at the first closing parenthesis directly followed by a double quote, so the
// text must not contain that pair.
const char* const Help = R"(usage: nphost [options] [STEP]...

Loads an NPAPI plug-in as a browser on Linux does (dlopen, NP_GetMIMEDescription,
NP_GetValue, NP_Initialize), embeds it in a page (NPP_New, NPP_SetWindow, the
scriptable object asked for twice), runs the steps as the page's script, then
lets go (NPP_Destroy, NP_Shutdown, dlclose). One output line per step.

Options:
  --plugin FILE          the plug-in library (default: npCardBridge.so beside nphost)
  --mime TYPE            the embedded MIME type (default: application/idcard-reader)
  --page URL             the page's address (default: file:///nphost/index.html)
  --browser NAME         the tables passed: firefox (default), chromium, firefox-child
  --no-document-origin   do not report the page's origin (NPNVdocumentOrigin); the
                         plug-in can still read window.location.href
  --no-window            do not hand out the page's window object either
  --info                 first print the plug-in's name, description, MIME types
                         and version

Steps (quote them for the shell):
  Name                   read a property
  ReadCard()             call a method; arguments are literals:
  WriteCard("a", 1)      "text" (JSON escapes), numbers, true, false, null, undefined
  Name = "x"             write a property
  Object.keys            the members the object enumerates
A line reads "STEP = VALUE", or "STEP ! MESSAGE" when the script would get an exception.

Exit status: 0; 1 the plug-in did not load or initialise; 2 usage; 3 the plug-in
broke an ownership or reference rule (listed on standard error); 4 the
embedding got no object.

Example, with the emulated maker's reader:
  usb-launch --device vr7400 -- nphost 'ReadCard()' Name CardNo)";

// Builds a path in the directory of the running executable: for "/opt/t/nphost" it keeps "/opt/t/"
// and appends the file. If the link cannot be read, the bare file name is returned, which dlopen
// looks for in its library search path.
std::string besideMe(const std::string& file) {
    char self[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = length > 0 ? std::string(self, size_t(length)) : std::string();
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? file : dir.substr(0, slash + 1) + file;
}

// Returns the status, so that main can report and leave in one statement.
int usage(const std::string& message) {
    std::cerr << "nphost: " << message << " (see --help)\n";
    return Usage;
}
} // namespace

int main(int argc, char** argv) {
    std::string plugin = besideMe(DefaultPlugin);
    std::string mimeType = DefaultMimeType;
    std::string profileName = "firefox";
    NpHost::Page page;
    bool info = false;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not treat it as a step. It returns false when the command line ends first, and accepts a
        // value that itself begins with dashes.
        const auto value = [&](std::string* target) {
            if (i + 1 >= argc)
                return false;
            *target = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            std::cout << Help << '\n';
            return 0;
        } else if (arg == "--plugin") {
            if (!value(&plugin))
                return usage("--plugin needs a file");
        } else if (arg == "--mime") {
            if (!value(&mimeType))
                return usage("--mime needs a type");
        } else if (arg == "--page") {
            if (!value(&page.address))
                return usage("--page needs an address");
        } else if (arg == "--browser") {
            if (!value(&profileName))
                return usage("--browser needs a name");
        } else if (arg == "--no-document-origin") {
            page.documentOrigin = false;
        } else if (arg == "--no-window") {
            // Turns off the origin as well, since otherwise the plug-in could still learn the
            // page's address that way.
            page.documentOrigin = false;
            page.window = false;
        } else if (arg == "--info") {
            info = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return usage("unknown option " + arg);
        } else {
            // Includes arguments with a single dash, such as "-x"; they go to the step parser like
            // other text.
            steps.push_back(arg);
        }
    }
    const NpHost::Profile* profile = NpHost::findProfile(profileName);
    if (!profile)
        return usage("unknown browser " + profileName);

    // Created once the options are known to be valid. On the early returns below, its destructor
    // does the remaining teardown.
    NpHost::Browser browser(*profile);
    if (!browser.load(plugin)) {
        std::cerr << "nphost: cannot load " << plugin << ": " << browser.error << '\n';
        return LoadFailed;
    }
    if (info) {
        std::cout << "name: " << browser.name << '\n'
                  << "description: " << browser.description << '\n'
                  << "mime: " << browser.mimeDescription << '\n'
                  << "version: " << browser.version << '\n';
    }
    // The added semicolon lets the first entry match like the later ones. With "a/b:x:d;c/d:y:e"
    // the search for ";c/d:" succeeds, while type "d" finds nothing because whole types are
    // compared. A miss only prints a warning.
    if ((";" + browser.mimeDescription).find(";" + mimeType + ":") == std::string::npos)
        std::cerr << "nphost: " << mimeType
                  << " is not among the plug-in's MIME types; embedding it all the same\n";
    if (!browser.initialize()) {
        std::cerr << "nphost: " << browser.error << '\n';
        return LoadFailed;
    }
    int status = 0;
    // Both tests are needed, because embed also returns true when the instance exists but gave no
    // scriptable object.
    if (browser.embed(mimeType, page) && browser.scriptable()) {
        // std::endl flushes after each step, so earlier results are already out if the plug-in
        // ends the process in a later one.
        for (const std::string& step : steps)
            std::cout << browser.run(step) << std::endl;
    } else {
        std::cout << "embed " << mimeType << ": " << browser.error << std::endl;
        // No return here: the teardown below still runs and can find broken rules after a failed
        // embedding.
        status = NoObject;
    }
    // Called explicitly and not left to the destructor, because these stages add violations that
    // must be in the list before it is printed.
    browser.close();
    browser.shutdown();
    browser.unload();
    for (const std::string& broken : browser.violations())
        std::cerr << "nphost: broken rule: " << broken << '\n';
    return browser.violations().empty() ? status : RulesBroken;
}
