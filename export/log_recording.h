#pragma once
// Logging to a file: from the moment it starts, every line that joins the log is appended to
// the file as the export writes it (the line's bytes, every one, then CR LF), or led by its
// time as Copy with times writes it ("hh:mm:ss.mmm "). Lines already in the log are not
// written; an existing file is appended to, never truncated.
//
// The owner's thread only takes the new lines' pieces from the log (LogText::piecesFrom),
// at most kTakeMs after they joined it; a thread of the recording's own writes them, so the
// window never waits for the disk, and makes them durable (fdatasync) at most kDurableMs
// after they were written, and once more when the recording ends. A write that fails ends
// the writing: the owner is told once (failed), with the text for the operator, and the log
// itself keeps every line.
//
// All but the writer's own work happen on the thread that owns the log.

#include "log_text.h"

#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// baseName + "_" + the export's stamp (fileStamp) + ".log".
std::string recordingFileName(const std::string& baseName, const std::tm& localTime);

class LogRecording : public QObject {
    Q_OBJECT
public:
    static constexpr int kTakeMs = 200;
    static constexpr int kDurableMs = 2000;

    // Opens fileName (relative names resolve against the working folder) to append to,
    // creating it when missing, without following a link. Throws std::runtime_error with the
    // operator's text when it cannot be opened, or when the name is a link, a folder, a FIFO,
    // a socket or a device: "Cannot log to file "<full path>". <reason>".
    LogRecording(const LogText& log, const std::string& fileName, bool withTimes,
                 QObject* parent = nullptr);
    // Takes the lines added since the last take, and waits until the writer has written them,
    // made them durable and closed the file.
    ~LogRecording() override;

    // Lines joined the log: they are taken within kTakeMs.
    void linesAdded();
    // Lines are about to be taken out of the log (Clear, or lines taken back): those that
    // stand before `kept` joined it and are taken now; the rest never did.
    void removing(const LogText::Mark& kept);
    // Lines were taken out: the next take starts at the log's end as it now is.
    void removed();

signals:
    // Writing failed and has ended; `text` names the file and the reason.
    void failed(const std::string& text);

private:
    struct Batch {
        std::vector<LogText::Piece> pieces;
        std::shared_ptr<const LogText::PieceReader> reader; // when a piece lies in the file
        std::vector<std::int64_t> times;                    // each line's, with times
    };
    struct Writer;

    void take(std::size_t lines, std::uint64_t bytes);
    void takeAll();

    const LogText& log_;
    bool withTimes_;
    LogText::Place place_;        // where the next take begins
    std::size_t takenLines_ = 0;  // the lines before place_
    std::uint64_t takenBytes_ = 0; // the bytes before place_
    QTimer pace_;
    std::shared_ptr<Writer> writer_;
    std::thread thread_;
};
