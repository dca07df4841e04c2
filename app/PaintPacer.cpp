#include "app/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace app {

namespace {

// One window's frame, a child of the window (it goes with it). The frame
// starts with a paint; a paint request inside it is held until it ends.
class Frame : public QObject {
    Q_OBJECT
public:
    explicit Frame(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        m_end.setSingleShot(true);
        m_end.setInterval(kFrameMs);
        m_end.setTimerType(Qt::PreciseTimer); // a coarse timer may end a frame early
        connect(&m_end, &QTimer::timeout, this, &Frame::End);
    }

    // Whether the request that came now is held.
    bool Hold()
    {
        if (m_delivering)
            return false;
        if (!m_end.isActive()) {
            m_end.start();
            return false;
        }
        m_held = true;
        return true;
    }

private:
    void End()
    {
        if (!m_held)
            return;
        m_held = false;
        m_end.start(); // the paint delivered now starts the next frame
        m_delivering = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
        m_delivering = false;
    }

    QWidget* m_window;
    QTimer m_end;
    bool m_held = false;
    bool m_delivering = false;
};

} // namespace

PaintPacer::PaintPacer(QObject* parent)
    : QObject(parent)
{
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow())
        return false;
    auto* frame = window->findChild<Frame*>(QString(), Qt::FindDirectChildrenOnly);
    if (frame == nullptr)
        frame = new Frame(window);
    return frame->Hold();
}

} // namespace app

#include "PaintPacer.moc"
