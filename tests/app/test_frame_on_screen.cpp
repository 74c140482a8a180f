// The window's frame on the screen it is run on (each run of this suite has a screen of its
// own size): at its designed place where it fits, else moved up and left just enough, and
// always at its designed size.

#include "fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

class FrameOnScreenTest : public QObject {
    Q_OBJECT

private slots:
    void frameKeepsItsSizeAndMovesOnlyAsFarAsTheScreenNeeds() {
        Workplace place;
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect designed(TForm1::kFramePlace, TForm1::kFrameSize);
        QVERIFY(waitUntil([&] { return w.form->frameGeometry().size() == designed.size(); }));
        const QRect frame = w.form->frameGeometry();
        QVERIFY2(!room.contains(designed) || frame == designed, "it fits: nothing moves");
        for (const auto& [at, designedAt, roomStart, roomEnd, end] :
             {std::tuple{frame.left(), designed.left(), room.left(), room.right(), frame.right()},
              std::tuple{frame.top(), designed.top(), room.top(), room.bottom(), frame.bottom()}}) {
            QVERIFY(at <= designedAt);
            // Moved no further than to its far edge at the room's, nor past the room's start.
            QVERIFY(at == designedAt || end == roomEnd || at == roomStart);
            QVERIFY(at >= roomStart);
        }
        if (room.width() >= frame.width() && room.height() >= frame.height())
            QVERIFY(room.contains(frame));
    }
};

QTEST_MAIN(FrameOnScreenTest)
#include "test_frame_on_screen.moc"
