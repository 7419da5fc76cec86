// Content transitions on the shared overlay; the key is kept on the overlay to find it again.
#include "LayerTransition.h"

namespace platform {

void LayerTransition::run(QWidget* view, const QString& key, const std::function<void()>& change) const
{
    if (!view) {
        if (change) change();
        return;
    }
    for (auto* old : view->findChildren<TransitionOverlay*>(Qt::FindDirectChildrenOnly))
        if (old->property("transitionKey").toString() == key) old->interrupt();
    const QPixmap before = TransitionOverlay::snapshot(view);
    if (change) change();
    auto* overlay = new TransitionOverlay(view, type_, subtype_, seconds_, before, didStop_);
    overlay->setProperty("transitionKey", key);
    overlay->start();
}

} // namespace platform
