#pragma once

#include <glib.h>

#include <memory>
#include <thread>

namespace velmorant {

// A shared pointer to `object`, made on the main thread, whose object is
// destroyed on the main thread whichever thread lets go of it last: a release
// elsewhere hands it to the main loop. For objects that hold GObjects of the
// main thread (WebKit's, JavaScriptCore's) and travel with answers that other
// threads give. After the loop has ended such an object is left undestroyed.
template <class T>
std::shared_ptr<T> main_thread_owned(std::unique_ptr<T> object) {
    return std::shared_ptr<T>(object.release(), [main = std::this_thread::get_id()](T* released) {
        if (std::this_thread::get_id() == main) {
            delete released;
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) noexcept -> gboolean {
                delete static_cast<T*>(data);
                return G_SOURCE_REMOVE;
            },
            released, nullptr);
    });
}

}  // namespace velmorant
