#pragma once
// Lets go of a long list on a worker thread. A hundred thousand records take a good part of a tenth of a
// second to free; a page that replaces or drops such a list on the GUI thread would hold the window for it.

#include <QThreadPool>

namespace UI {

// Lists shorter than this are freed where they are dropped: the hand-over would cost more.
inline constexpr qsizetype kReleaseOffThreadMin = 1024;

// Frees `list` on the global thread pool (pass it with std::move or std::exchange). A list that is still
// shared with another holder only drops this holder's reference, here.
template <typename List>
void releaseOffThread(List list)
{
    if (list.size() < kReleaseOffThreadMin || !list.isDetached())
        return;
    QThreadPool::globalInstance()->start([list = std::move(list)]() mutable { list.clear(); });
}

} // namespace UI
