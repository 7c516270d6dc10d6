#pragma once

// A small retained layer model for a borderless panel: the feature builds
// and animates the tree, the platform draws it (or, in tests, records it).

#include "desktop/animation.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

using LayerId = size_t;

// Keys that animate, and the type of their value.
inline constexpr const char* key_alpha = "alpha";                   // double: the layer and its children
inline constexpr const char* key_origin = "origin";                 // Point: frame origin in the parent
inline constexpr const char* key_background = "background";         // Colour
inline constexpr const char* key_path = "path";                     // Path (shape layers)
inline constexpr const char* key_opacity = "opacity";               // double: the shape's stroke and fill
inline constexpr const char* key_shadow_opacity = "shadowOpacity";  // double

struct Layer {
    enum class Kind { View, Shape, Label, Image };
    Kind kind = Kind::View;
    Rect frame;  // in the parent's coordinates, origin bottom-left
    double alpha = 1;
    Colour background{0, 0, 0, 0};
    double corner_radius = 0;
    // When set, this shape's closed path clips the layer and its children
    // (panel coordinates).
    std::optional<LayerId> mask;

    // Shape layers: drawn in panel coordinates.
    Path path;
    bool closed = true;
    std::optional<Colour> fill;
    std::optional<Colour> stroke;
    double line_width = 1;
    double opacity = 1;
    Colour shadow_colour{0, 0, 0, 1};
    double shadow_radius = 0;
    Point shadow_offset;
    double shadow_opacity = 0;
    // The stroke fades out towards the top: transparent at the panel's top
    // edge, full from this many points below it.
    double stroke_fade = 0;

    // Labels: one line, cut at the tail with an ellipsis. Images: `text`
    // names a symbol ("envelope.fill"), drawn in `text_colour`.
    std::string text;
    double font_size = 13;
    double font_weight = 0;  // 0 regular, 0.3 semibold
    Colour text_colour{1, 1, 1, 1};
    bool centred = false;
    // Off: a text too wide is cut at the frame instead of ending in "…".
    bool ellipsize = true;

    std::vector<LayerId> children;
    std::map<std::string, Animation, std::less<>> animations;
};

// The panel: the root layer (id 0) stands for the panel's content, and its
// alpha is the panel's.
struct LayerTree {
    std::vector<Layer> layers{Layer{}};

    static constexpr LayerId root = 0;
    LayerId add(LayerId parent, Layer layer);
    Layer& at(LayerId id) { return layers.at(id); }
    const Layer& at(LayerId id) const { return layers.at(id); }
    // Whether anything still moves at `now`.
    bool animating(Instant now) const;
};

// The model value of `key`.
AnimatedValue layer_value(const Layer& layer, std::string_view key);
// The value on screen at `now`: the running animation's, else the model's.
AnimatedValue presentation_value(const Layer& layer, std::string_view key, Instant now);

// Sets `key` to `value` and, with a positive duration, animates it from the
// value on screen now, replacing a running animation of the key; without one
// the change is immediate and a running animation is dropped.
void animate_layer(Layer& layer, std::string_view key, AnimatedValue value, TimingCurve curve, Duration duration,
                   Instant now);

// The layer as it shows at `now`: model values replaced by presentation ones.
Layer presented_layer(const Layer& layer, Instant now);

}  // namespace velmorant
