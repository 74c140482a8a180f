#pragma once
// The port selector: a list of port names with a free text field. Typing that begins an
// entry (ignoring case) completes to the first such entry, with the completed part
// selected so that typing on replaces it; deleting never completes. Change is raised when
// the operator picks an entry or changes the text, after completion, never when the
// program sets the selection. Each entry's tool tip tells what its name leads to.

#include <QComboBox>

#include <functional>

class PortSelector : public QComboBox {
    Q_OBJECT
public:
    explicit PortSelector(QWidget* parent = nullptr);

    void showPopup() override;

    // What a name leads to, for the entries' tool tips.
    std::function<QString(const QString& name)> describe;
    // Looks each entry up again; also done each time the list is shown.
    void refreshToolTips();

signals:
    void Change();

private:
    void edited(const QString& text);
    void picked();
    void announce();

    qsizetype typed_ = 0; // how much of the text the operator typed, the rest was completed
    QString announced_;   // the text of the last Change
    bool listShown_ = false;
};
