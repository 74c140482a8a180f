#pragma once
// The port selector: a list of port names with a free text field. Typing that begins an
// entry (ignoring case) completes to the first such entry, with the completed part
// selected so that typing on replaces it; deleting never completes. Change is raised when
// the operator picks an entry or changes the text, after completion, never when the
// program sets the selection.

#include <QComboBox>

class PortSelector : public QComboBox {
    Q_OBJECT
public:
    explicit PortSelector(QWidget* parent = nullptr);

    void showPopup() override;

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
