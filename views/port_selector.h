#pragma once
// The port selector: a list of port names with a free text field.
//
// A character typed into the field completes the text, when it begins an entry (ignoring
// case), to the first such entry, whatever was typed or picked before, with the completed
// part selected so that typing on replaces it. Deleting (Backspace, Delete, cutting) never
// completes, nor does any key that inserts no character.
//
// changed() is raised when the operator picks an entry (at once) or changes the text by
// editing: then once the typing has paused for typingPause(), or at Enter, with the text of
// that moment, so that the names passed on the way to the intended one are never tried. A
// key that leaves the text as it was is no change of its own, yet it is typing, whose end
// the pause waits for. editing() is raised at each change of the text by editing, before
// its changed(). A changed() still to come is dropped when the selector is disabled.
// Nothing is raised when the program sets the selection. Each entry's tool tip tells what
// its name leads to; while the selector is disabled, its own tool tip names the port that is
// open.

#include <QComboBox>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class PortSelector : public QComboBox {
    Q_OBJECT
public:
    explicit PortSelector(QWidget* parent = nullptr);

    static constexpr std::chrono::milliseconds kTypingPause{700};
    std::chrono::milliseconds typingPause() const { return pause_.intervalAsDuration(); }
    void setTypingPause(std::chrono::milliseconds pause) { pause_.setInterval(pause); }

    void showPopup() override;

    // What a name leads to, for the entries' tool tips.
    std::function<QString(const QString& name)> describe;
    // The port that is open, for the selector's tool tip while it is disabled.
    std::function<QString()> describeOpen;
    // Looks each entry, and the open port, up again; the entries also each time the list is
    // shown.
    void refreshToolTips();

signals:
    void changed();
    void editing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Runs the field's own handling of one key or input method event.
    void typed(bool inserts, bool ends, const std::function<void()>& handle);
    void edited(const QString& text);
    void complete(const QString& text);
    void picked();
    void announce();
    void tellOpenPort();

    struct Key {
        QString textBefore;
        bool inserts;
    };
    std::optional<Key> key_; // the key (or the wheel's turn) being handled
    QTimer pause_;
    int announcements_ = 0;
    QString announced_; // the text of the last changed()
    bool listShown_ = false;
};
