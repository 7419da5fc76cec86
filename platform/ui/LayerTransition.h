// A transition of a view's whole content (move-in, reveal, push) over a duration: the change is
// made inside run(), between the pictures of before and after.
#pragma once

#include "TransitionOverlay.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace platform {

class LayerTransition {
public:
    LayerTransition(TransitionKind type, TransitionEdge subtype, double seconds)
        : type_(type), subtype_(subtype), seconds_(seconds) {}

    // Optional: told when the transition has ended (false when a newer one under the same key
    // replaced it).
    void setDidStop(TransitionOverlay::Finished didStop) { didStop_ = std::move(didStop); }

    // Makes `change` on `view` and animates it. A running transition of `view` under the same
    // key is ended first, so repeated taps never stack overlays.
    void run(QWidget* view, const QString& key, const std::function<void()>& change) const;

    TransitionKind type() const { return type_; }
    TransitionEdge subtype() const { return subtype_; }
    double duration() const { return seconds_; }

private:
    TransitionKind type_;
    TransitionEdge subtype_;
    double seconds_;
    TransitionOverlay::Finished didStop_;
};

} // namespace platform
