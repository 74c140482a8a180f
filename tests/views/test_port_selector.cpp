// The port selector as the operator types into it: completion, and when a typed name is
// tried. Keys go through the window to whatever holds the focus.

#include "fixture.h"
#include "modes_apply.h"
#include "tool_tip.h"

#include "log_view.h"
#include "vacomm.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>

#include <sys/stat.h>

using Lines = std::vector<std::string>;

namespace {
// The typing pause of these tests, shorter than the operator's so that waiting it out is quick;
// nothing further comes once it has passed thrice over.
constexpr std::chrono::milliseconds kPause{100};
constexpr int kNothingMoreMs = 3 * kPause.count();

// The operator at the keyboard of a window whose port is closed, the selector enabled.
struct Operator {
    explicit Operator(Window& window) : w(window), selector(*window.form->ComboBox1) {
        if (w.form->VaComm1->Active())
            QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        w.takeBoxes();
        selector.setTypingPause(kPause);
    }
    QWindow* window() const { return w.form->windowHandle(); }
    void clickIntoSelector() { QTest::mouseClick(selector.lineEdit(), Qt::LeftButton); }
    void type(const QString& text) {
        for (QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window(), key, modifiers);
    }
    // A script of text and steps in brackets: [all] selects all, [pick n] picks entry n from
    // the list, the others name keys.
    void play(const QStringList& script) {
        for (const QString& step : script) {
            if (step == "[all]")
                press(Qt::Key_A, Qt::ControlModifier);
            else if (step == "[End]")
                press(Qt::Key_End);
            else if (step == "[Left]")
                press(Qt::Key_Left);
            else if (step == "[Backspace]")
                press(Qt::Key_Backspace);
            else if (step == "[Delete]")
                press(Qt::Key_Delete);
            else if (step.startsWith("[pick "))
                pick(step.mid(6).chopped(1).toInt());
            else
                type(step);
        }
    }
    void pick(int index) {
        selector.showPopup();
        QAbstractItemView* view = selector.view();
        const QRect item = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    }
    std::vector<std::string> notices() {
        std::vector<std::string> texts;
        for (const Box& box : w.takeBoxes())
            texts.push_back(box.text);
        return texts;
    }

    Window& w;
    PortSelector& selector;
};

std::string notAvailable(const std::string& name) {
    return name + " is not Available !!";
}
} // namespace

class PortSelectorTest : public QObject {
    Q_OBJECT

private slots:
    // The greyed selector names the port that is open and what it leads to; an entry whose
    // device is there but may not be opened says so, with the group to join.
    void toolTipsTellTheOpenPortAndTheForbiddenOnes() {
        Workplace place;
        FakeDevice open, forbidden;
        place.alias("COM1", open.portPath());
        place.alias("COM2", forbidden.portPath());
        Window w;
        PortSelector* selector = w.form->ComboBox1;
        QVERIFY(!selector->isEnabled());
        const QPoint middle = selector->rect().center();
        QCOMPARE(toolTipAt(selector, middle),
                 QString::fromStdString("COM1 is open: " + open.portPath()));

        const ModesApply modes;
        QCOMPARE(::chmod(forbidden.portPath().c_str(), 0), 0);
        selector->refreshToolTips();
        QCOMPARE(selector->itemData(0, Qt::ToolTipRole).toString(),
                 QString::fromStdString(open.portPath()));
        QCOMPARE(selector->itemData(1, Qt::ToolTipRole).toString(),
                 QString::fromStdString(forbidden.portPath() +
                                        ", which you may not open: join the group dialout (sudo "
                                        "adduser $USER dialout) and log in again"));

        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QVERIFY(selector->isEnabled());
        QCOMPARE(toolTipAt(selector, middle), QString());
    }

    void completion_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        using S = QStringList;
        QTest::newRow("a letter") << S{"c"} << "COM1"
                                  << "OM1";
        QTest::newRow("typing on, ignoring case") << S{"com1"} << "COM1"
                                                  << "";
        QTest::newRow("past an entry to a longer one") << S{"com10"} << "COM10"
                                                       << "";
        QTest::newRow("after a pick") << S{"[pick 2]", "[all]", "c"} << "COM1"
                                      << "OM1";
        QTest::newRow("after text that begins no entry") << S{"x", "[all]", "c"} << "COM1"
                                                         << "OM1";
        QTest::newRow("text that begins no entry") << S{"cx"} << "Cx"
                                                   << "";
        QTest::newRow("Backspace over the completed part") << S{"c", "[Backspace]"} << "C"
                                                           << "";
        QTest::newRow("Backspace after an accepted completion")
            << S{"c", "[End]", "[Backspace]"} << "COM"
            << "";
        QTest::newRow("Delete after an accepted completion")
            << S{"c", "[End]", "[Left]", "[Delete]"} << "COM"
            << "";
    }
    void completion() {
        QFETCH(QStringList, script);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        Workplace place;
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        op.play(script);
        QCOMPARE(op.selector.currentText(), text);
        QCOMPARE(op.selector.lineEdit()->selectedText(), selected);
    }

    // Typing COM12 with COM1 present passes COM1 on the way: only the name typed when the
    // operator pauses is tried.
    void typedNameIsTriedOncePaused() {
        Workplace place;
        FakeDevice com1, com12;
        place.alias("COM1", com1.portPath());
        place.alias("COM12", com12.portPath());
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        op.type(QStringLiteral("COM12"));
        QVERIFY(w.logLines().empty());
        QVERIFY(waitUntil([&] { return !w.logLines().empty(); }));
        QCOMPARE(w.logLines(), Lines{"COM12 Connected !"});
        QCOMPARE(w.form->VaComm1->DeviceName(), std::string("COM12"));
        QVERIFY(w.reporter.boxes.empty());
    }

    // Each key starts the pause again, also one that leaves the completed text as it was
    // (O, M and 1 keep COM1): typed slower than COM1's pause, COM12 is still the one tried.
    void eachKeyStartsThePauseAgain() {
        Workplace place;
        FakeDevice com1, com12;
        place.alias("COM1", com1.portPath());
        place.alias("COM12", com12.portPath());
        Window w;
        Operator op(w);
        constexpr int kPauseMs = 2 * kPause.count(), kGapMs = kPauseMs * 3 / 8;
        op.selector.setTypingPause(std::chrono::milliseconds(kPauseMs));
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        QElapsedTimer sinceKey;
        qint64 longestGap = 0;
        for (char c : std::string("COM12")) {
            if (sinceKey.isValid()) {
                QTest::qWait(kGapMs);
                longestGap = std::max(longestGap, sinceKey.elapsed());
            }
            QTest::keyClick(op.window(), c);
            sinceKey.start();
        }
        if (longestGap >= kPauseMs)
            QSKIP("the machine stalled between two keys for longer than the pause");
        QVERIFY(waitUntil([&] { return !w.logLines().empty(); }));
        QCOMPARE(w.logLines(), Lines{"COM12 Connected !"});
    }

    // As the operator works, with the pause as it is: a name typed without a pause gives one
    // notice, about 0.7 s after its last key.
    void pauseLastsAboutSevenTenths() {
        Workplace place;
        Window w;
        Operator op(w);
        op.selector.setTypingPause(PortSelector::kTypingPause);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        QElapsedTimer typing;
        qint64 shownAfter = -1;
        w.reporter.whileOpen = [&](const Box&) { shownAfter = typing.elapsed(); };
        op.type(QStringLiteral("COM2"));
        typing.start();
        QVERIFY(waitUntil([&] { return shownAfter >= 0; }));
        QVERIFY2(shownAfter >= 650, qPrintable(QString::number(shownAfter) + " ms"));
        QCOMPARE(op.notices(), Lines{notAvailable("COM2")});
    }

    // Enter tries the name at once; what follows makes no attempt of its own: Enter again, a
    // key that leaves the text as it was, and the pause after them.
    void enterTriesAtOnce() {
        Workplace place;
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        const std::string path = "/nowhere/kestrov-test/device-01";
        QCOMPARE(path.size(), 31u);
        op.type(QString::fromStdString(path));
        op.press(Qt::Key_Return);
        QCOMPARE(op.notices(), Lines{notAvailable(path)});

        op.press(Qt::Key_Return);
        op.press(Qt::Key_A, Qt::ControlModifier);
        op.type(QStringLiteral("c"));
        op.press(Qt::Key_Return);
        QCOMPARE(op.notices(), Lines{notAvailable("COM1")});
        op.type(QStringLiteral("o")); // completes to COM1 again
        QCOMPARE(op.selector.currentText(), QStringLiteral("COM1"));
        op.press(Qt::Key_Return);
        QTest::qWait(kNothingMoreMs);
        QCOMPARE(op.notices(), Lines{});
    }

    // A pick is tried at once, and a typed name still waiting for its pause is dropped.
    void pickTriesAtOnce() {
        Workplace place;
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.type(QStringLiteral("x"));
        op.pick(4);
        QCOMPARE(op.notices(), Lines{notAvailable("COM5")});
        QTest::qWait(kNothingMoreMs);
        QCOMPARE(op.notices(), Lines{});
    }

    // Leaving the selector while a typed name waits is no choice: the name is tried once the
    // pause is over, as if the operator had stayed.
    void leavingWaitsForThePause() {
        Workplace place;
        FakeDevice com1;
        place.alias("COM1", com1.portPath());
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        op.type(QStringLiteral("c"));
        QTest::mouseClick(w.form->Memo1, Qt::LeftButton);
        QVERIFY(w.logLines().empty());
        QVERIFY(waitUntil([&] { return !w.logLines().empty(); }));
        QCOMPARE(w.logLines(), Lines{"COM1 Connected !"});
    }

    // CONNECT while a typed name waits for its pause opens the port named before; the
    // disabled selector then tries nothing.
    void connectDropsTheTypedName() {
        Workplace place;
        FakeDevice com1;
        place.alias("COM1", com1.portPath());
        Window w;
        Operator op(w);
        op.clickIntoSelector();
        op.press(Qt::Key_A, Qt::ControlModifier);
        op.type(QStringLiteral("x"));
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        QTest::qWait(kNothingMoreMs);
        QVERIFY(w.form->VaComm1->Active());
        QCOMPARE(w.form->VaComm1->DeviceName(), std::string("COM1"));
        QCOMPARE(op.notices(), Lines{});
    }
};

QTEST_MAIN(PortSelectorTest)
#include "test_port_selector.moc"
