#pragma once

#include <string>
#include <vector>

namespace velmorant {

// The application-level events of the event loop.
struct RunEvent {
    enum class Kind {
        Ready,          // setup has run; the loop serves events
        ExitRequested,  // someone asked to quit; it is never prevented
        Exit,           // the loop is ending
        OpenedUrls,     // the desktop handed URLs to the application
        Reopen,         // the application was activated again while running
    };

    Kind kind = Kind::Ready;
    std::vector<std::string> urls;  // OpenedUrls: the URLs, as handed over
    int exit_code = 0;              // ExitRequested, Exit

    static RunEvent of(Kind kind, int exit_code = 0) {
        RunEvent event;
        event.kind = kind;
        event.exit_code = exit_code;
        return event;
    }
};

}  // namespace velmorant
