// The window as designed: places and sizes at 96 pixels per inch, captions, fonts and tab
// order.

#include "tform1.h"

#include "alert_player.h"
#include "device_markers.h"
#include "find_window.h"
#include "live_line_view.h"
#include "log_view.h"
#include "port_selector.h"
#include "vacomm.h"
#include "window_texts.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {
QPushButton* button(QWidget* parent, const char* caption, QRect place) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setGeometry(place);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// The window's texts are captions and device output in Latin letters, where shaping adds
// only kerning; without it a line is laid out without the shaping engine, which the log
// does for every line it paints.
QFont pixelFont(const char* family, int pixels, QFont::StyleHint hint = QFont::AnyStyle) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setStyleHint(hint);
    font.setStyleStrategy(QFont::PreferNoShaping);
    // Where the family is not installed, the one standing in for it is looked up here once,
    // not again for each script a text turns out to use.
    font.setFamily(QFontInfo(font).family());
    return font;
}
} // namespace

void TForm1::buildControls(PortFolders folders) {
    setWindowTitle(QString::fromLatin1(window_text::kDesignCaption));
    // The boxes the window raises, and the parts Qt makes for its controls on its own, such
    // as the selector's editing line and list, take the same face.
    const QFont face = pixelFont("Verdana", 13);
    QApplication::setFont(face);
    setFont(face);
    // The designed place and size are the outer frame's. A top-level window is moved by its
    // frame but sized by its client area, which takes the whole size until the window
    // system tells the frame's margins (fitFrame).
    move(framePlace());
    resize(kFrameSize);

    Button1 = button(this, window_text::kConnectButton, {16, 0, 97, 25});
    Button2 = button(this, window_text::kDesignSaveButton, {520, 0, 97, 25});
    Button3 = button(this, window_text::kClearButton, {384, 0, 89, 25});
    Button4 = button(this, window_text::kStopButton, {128, 0, 97, 25});

    Memo1 = new LogView(this);
    Memo1->setGeometry(16, 32, 633, 505);
    Memo1->setFont(pixelFont("Courier New", 11, QFont::TypeWriter));
    FindDialog1 = new FindWindow(Memo1, this);

    ComboBox1 = new PortSelector(this);
    ComboBox1->setGeometry(280, 0, 97, 24);
    // One insertion: the combo box lays itself out again after each.
    QStringList ports;
    for (int n = 1; n <= window_text::kListedPorts; ++n)
        ports << QString::fromLatin1(window_text::kListedPort).arg(n);
    ComboBox1->addItems(ports);
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString::fromLatin1(window_text::kSelectorDesignText));
    ComboBox1->lineEdit()->setCursorPosition(0);

    Memo2 = new LiveLineView(this);
    Memo2->setGeometry(16, 536, 633, 65);
    Memo2->setText(window_text::kLiveLineDesignText);

    MediaPlayer1 = new TMediaPlayer(this);
    MediaPlayer1->FileName = kWarningSoundFile;

    // The adapters are numbered before anything may open a port.
    Ports = new PortNames(std::move(folders), this);
    VaComm1 = new TVaComm(this);
    VaComm1->SetFolders(Ports->folders());
    VaComm1->SetDeviceName(kDesignDeviceName);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Memo1);
    setTabOrder(Memo1, ComboBox1);
    setTabOrder(ComboBox1, Memo2);
}

// Once, when the frame's margins are first known: the window system frames the window as
// it first shows it, before the operator can move or size it.
void TForm1::fitFrame() {
    if (frameFitted_ || !isWindow())
        return;
    const QRect frame = frameGeometry(), client = geometry();
    if (frame == client)
        return;
    frameFitted_ = true;
    resize(kFrameSize - (frame.size() - client.size()));
    move(framePlace());
}

// On a screen too small for the frame at its designed place, the frame moves up and left
// just enough to lie on the screen's free area, its size kept: the live view at its foot
// must not be out of reach. A screen smaller than the frame keeps its title bar in reach.
QPoint TForm1::framePlace() const {
    const QScreen* on = QGuiApplication::screenAt(kFramePlace);
    if (!on)
        on = screen();
    if (!on)
        return kFramePlace;
    const QRect room = on->availableGeometry();
    return {std::max(room.left(), std::min(kFramePlace.x(), room.right() + 1 - kFrameSize.width())),
            std::max(room.top(), std::min(kFramePlace.y(), room.bottom() + 1 - kFrameSize.height()))};
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitFrame();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFrame();
}
