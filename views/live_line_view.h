#pragma once
// The live line view: the line still arriving, wrapped at the view's width. Received bytes
// extend its text in constant time however long the line grows (a device that ends lines
// with CR only builds one endless line), and painting lays out only the tail in sight.
// The operator may type into it; typing adds at the end and Backspace takes the last
// character back.

#include "byte_buffer.h"
#include "repaint_pacer.h"

#include <QFrame>

#include <string_view>

class LiveLineView : public QFrame {
    Q_OBJECT
public:
    explicit LiveLineView(QWidget* parent = nullptr);

    std::string_view text() const { return text_.view(); }
    // Replaces the whole text: lone CR or LF become CR LF and the text ends at its first NUL.
    void setText(std::string_view text);
    // The same as setting the text plus these bytes, without copying the text: a NUL adds
    // nothing.
    void appendText(std::string_view bytes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ByteBuffer text_;
    RepaintPacer repaint_; // paces the repaints for received text
};
