#pragma once

// Paces the window's repaints: a top-level widget paints at most once a
// frame (kFrameMs).
//
// Qt paints a window when its UpdateRequest event comes; the first update()
// after a paint posts one. During a transfer the status bar's text changes
// with every block and the platform's pump runs Qt's events at every wait,
// so a window without pacing repainted its status bar more than a thousand
// times a second, on the same thread that reads the data. With the pacer the
// first request of a frame paints at once; a request within the frame is
// held and delivered when the frame ends, with everything that changed
// meanwhile. Texts, properties and signals change at once; only the pixels
// wait, for at most one frame (and a repaint() inside a frame waits too: it
// asks for its paint with the same event).

#include <QObject>

namespace app {

constexpr int kFrameMs = 16;

class PaintPacer : public QObject {
    Q_OBJECT
public:
    explicit PaintPacer(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace app
