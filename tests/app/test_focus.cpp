// Where the focus goes when the control holding it disables itself: nowhere, until the
// operator clicks or tabs. Keys go through the window to whatever holds the focus.

#include "fixture.h"

#include "live_line_view.h"
#include "log_view.h"
#include "vacomm.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// The control of the window that holds the focus, if any.
QWidget* focusedControl(const Window& w) {
    QWidget* focused = QApplication::focusWidget();
    return focused && focused != w.form.get() && w.form->isAncestorOf(focused) ? focused : nullptr;
}

QStringList exports(const Workplace& place) {
    return QDir(QString::fromStdString(place.workFolder()))
        .entryList({QStringLiteral("Kestrov_*")}, QDir::Files | QDir::Hidden);
}
} // namespace

class FocusTest : public QObject {
    Q_OBJECT

private slots:
    void buttonThatDisablesItself_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("CONNECT") << false;
        QTest::newRow("STOP") << true;
    }
    void buttonThatDisablesItself() {
        QFETCH(bool, stop);
        Workplace place;
        FakeDevice device;
        Window w; // COM1 absent: CONNECT enabled
        w.takeBoxes();
        place.alias("COM1", device.portPath());
        QPushButton* button = w.form->Button1;
        if (stop) {
            QTest::mouseClick(w.form->Button1, Qt::LeftButton);
            button = w.form->Button4;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        QCOMPARE(focusedControl(w), nullptr);
        QTest::keyClick(w.form->windowHandle(), Qt::Key_Space);
        QTest::keyClick(w.form->windowHandle(), 'a');
        QCOMPARE(exports(place), QStringList());
        QCOMPARE(device.received(1, 100), std::string());
        QCOMPARE(focusedControl(w), nullptr);
        QVERIFY(w.reporter.boxes.empty());

        // Tab gives the focus to a control again.
        QTest::keyClick(w.form->windowHandle(), Qt::Key_Tab);
        QVERIFY(focusedControl(w) != nullptr);
    }

    // The rest of what the operator types after a name that connected goes nowhere.
    void typingAfterASelectorChange() {
        Workplace place;
        FakeDevice device;
        place.alias("COM1", device.portPath());
        Window w;
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QLineEdit* edit = w.form->ComboBox1->lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClick(w.form->windowHandle(), 'c');
        QTest::keyClick(w.form->windowHandle(), Qt::Key_Return);
        QCOMPARE(w.logLines(), std::vector<std::string>{"COM1 Connected !"});
        QCOMPARE(focusedControl(w), nullptr);
        for (char c : std::string("om1 "))
            QTest::keyClick(w.form->windowHandle(), c);
        QCOMPARE(w.liveText(), std::string("\r\n"));
        QCOMPARE(device.received(1, 100), std::string());
        QCOMPARE(focusedControl(w), nullptr);
    }
};

QTEST_MAIN(FocusTest)
#include "test_focus.moc"
