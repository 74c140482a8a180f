/*
 * Adds a run to the pending line piece by piece between CRs, dropping each CR.
 */
#include "line_assembler.h"

void LineAssembler::appendWithoutCr(std::string_view run) {
    while (!run.empty()) {
        const std::size_t cr = run.find('\r');
        PendingLine.append(run.substr(0, cr));
        if (cr == std::string_view::npos)
            return;
        run.remove_prefix(cr + 1);
    }
}
