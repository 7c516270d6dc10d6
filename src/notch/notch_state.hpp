#pragma once

#include "base/clock.hpp"
#include "desktop/layers.hpp"
#include "desktop/panel.hpp"
#include "mail/news.hpp"
#include "notch/notch_geometry.hpp"
#include "runtime/app.hpp"

#include <memory>

namespace velmorant {

enum class NotchPhase { Hidden = -1, Peek = 0, Open = 1, Closing = 2 };

// The pop-down's layers, by role.
struct NotchLayers {
    LayerId backdrop = 0;
    LayerId fill = 0;    // the black shape with its drop shadow
    LayerId stroke = 0;  // the 1-point outline, open at the top
    LayerId host = 0;    // clipped to the shape
    LayerId content_mask = 0;
    LayerId icon = 0;  // the envelope
    LayerId dot = 0;   // in the item's colour
    LayerId content = 0;
    LayerId avatar = 0;
    LayerId avatar_label = 0;
    LayerId title_label = 0;
    LayerId subtitle_label = 0;
    LayerId pill = 0;
    LayerId pill_label = 0;
};

// The whole state of the pop-down. Made on the first item and kept: the
// platform draws `tree` by reference, so the state never moves.
struct NotchState {
    OpenTarget target;
    NotchPhase phase = NotchPhase::Hidden;
    Instant deadline{};  // when the current phase moves on; not while Hidden
    // The application's clock. The application itself rides in the panel's
    // tick and click handlers: a handle kept in its own record would keep
    // it alive for good.
    Clock* clock = nullptr;
    NotchGeometry geometry;
    PlatformPanel* panel = nullptr;
    LayerTree tree;
    NotchLayers layers;
    Rect hit_rect;  // where the pointer hovers and clicks, panel coordinates
    bool ticking = false;
    bool reduce_motion = false;
    bool hovered = false;
    bool dirty = false;  // the tree changed since the platform last heard of it
};

// The application's pop-down: none until the first item. A managed record,
// used on the main thread only. Whoever works on the state holds `in_use`; a
// second user (a tick or a click arriving during a presentation) skips its
// work rather than wait.
struct NotchCell {
    std::unique_ptr<NotchState> state;
    bool in_use = false;
};

// Holds the cell's in-use flag for a scope; empty when it was taken already.
class NotchUse {
public:
    explicit NotchUse(NotchCell& cell) : cell_(cell.in_use ? nullptr : &cell) {
        if (cell_) cell_->in_use = true;
    }
    ~NotchUse() {
        if (cell_) cell_->in_use = false;
    }
    NotchUse(const NotchUse&) = delete;
    NotchUse& operator=(const NotchUse&) = delete;
    explicit operator bool() const { return cell_ != nullptr; }

private:
    NotchCell* cell_;
};

}  // namespace velmorant
