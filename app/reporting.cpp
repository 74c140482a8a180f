/*
 * Turns text and failures into modal Qt boxes for the operator. `showException` is the entry
 * point: it unpacks a `Failures` into one box per held failure, recursing so nested `Failures`
 * unpack too, and routes every other exception to `errorBox` with a full stop added. Every box
 * goes through `runBox`, so text is always plain and each call blocks until dismissed.
 */
#include "reporting.h"

#include "display_text.h"
#include "window_texts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cctype>

namespace {
QString shown(const std::string& bytes) {
    return fromBytes(bytes);
}

// The notice stands in the middle of the screen, wherever the window is.
class ScreenCentredBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // Centring uses width() and height(), so the base must run first to give the box its final
        // size.
        QMessageBox::showEvent(event); // takes its final size
        if (const QScreen* on = screen())
            move(on->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
};

void runBox(QMessageBox& box) {
    // Device output containing "<" would otherwise be taken as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

void Failures::rethrow() const {
    if (each_.size() == 1)
        std::rethrow_exception(each_.front());
    if (!each_.empty())
        throw *this;
}

const char* Failures::what() const noexcept {
    // The first failure names the whole set; an empty set, or a first failure that is not a
    // std::exception, gives "".
    try {
        if (!each_.empty())
            std::rethrow_exception(each_.front());
    } catch (const std::exception& first) {
        return first.what();
    } catch (...) {
    }
    return "";
}

void Reporter::showException(const std::exception& e) {
    const auto* many = dynamic_cast<const Failures*>(&e);
    if (!many) {
        errorBox(withFullStop(e.what()));
        return;
    }
    for (const std::exception_ptr& failure : many->each()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& one) {
            showException(one);
        }
    }
}

std::string Reporter::withFullStop(std::string message) {
    // The cast keeps UTF-8 bytes above 0x7F positive, so they gain a stop. "Port busy" ends in 'y'
    // (0x79) and gains one; "Done." and "fails!" ('!' is 0x21) are left alone.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}

std::string applicationTitle(std::string_view programPath) {
    const std::size_t slash = programPath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // "/usr/bin/KESTROV.exe" becomes "KESTROV", then "Kestrov" after the loop; an empty path gives
    // an empty title.
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

void DialogReporter::messageBox(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, shown(caption), shown(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    runBox(box);
}

void DialogReporter::notice(const std::string& text) {
    ScreenCentredBox box(QMessageBox::NoIcon, QString::fromStdString(title_), shown(text),
                         QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* ok =
        box.addButton(QString::fromLatin1(window_text::kNoticeButton), QMessageBox::AcceptRole);
    // The one button is both default and escape, so Enter and Esc both dismiss the notice.
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.setMaximumWidth(screen->availableGeometry().width() / 2);
    runBox(box);
}

void DialogReporter::errorBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), shown(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    runBox(box);
}
