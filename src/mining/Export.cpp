/*
 * Writes the result table to a tab-separated file named after the local time and builds the
 * user-facing GBK message about how it went. exportResults joins the name to the folder's
 * file-system directory and to its caption, makes missing directories first when asked to, and
 * streams the header and rows into a FileReplacement in chunks of about a megabyte. The commit's
 * status decides the outcome. On failure, exportFailureReason turns the error number into words
 * for the message.
 */
#include "mining/Export.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "files/FileReplacement.h"
#include "harvest/TsvRow.h"
#include "text/CodePage.h"

namespace sowmere::mining {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The buffer is flushed only after a row pushes it past this size, so the reserve below adds room
// above it.
constexpr std::size_t kFlushSize = 1 << 20;

// Like mkdir -p; what cannot be made shows as the export's own failure.
void makeDirectories(const std::string& path) {
    // The search starts at 1 so a leading separator gives no empty prefix: "/a/b" makes "/a", then
    // the npos pass makes "/a/b". mkdir failures are ignored.
    for (std::size_t slash = path.find(kSeparator, 1);; slash = path.find(kSeparator, slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty()) mkdir(prefix.c_str(), 0777);
        if (slash == std::string::npos) return;
    }
}

}  // namespace

ExportFolder::ExportFolder(std::string directory)
    : ExportFolder(std::move(directory), text::utf8ToLocal("软件目录 ")) {}

ExportFolder::ExportFolder(std::string directory, text::Text caption, bool createMissing)
    : directory(std::move(directory)), caption(std::move(caption)), createMissing(createMissing) {}

text::Text exportFailureReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return text::utf8ToLocal("没有写入权限");
        case ENOSPC:
        case EDQUOT:
            return text::utf8ToLocal("磁盘空间不足");
        case EROFS:
            return text::utf8ToLocal("磁盘为只读");
        case ENOENT:
        case ENOTDIR:
            return text::utf8ToLocal("目录不存在");
        default:
            // The system's own text would come in the locale's language, often English; the number
            // is what a helper can look up.
            return text::utf8ToLocal("系统错误 ") + text::decimal(error);
    }
}

text::Text exportFileName(const std::tm& t) {
    // tm_year counts from 1900 and tm_mon from 0, so tm_year 115 and tm_mon 4 give 2015 and 5.
    return text::decimal(t.tm_year + 1900) + text::utf8ToLocal("年") + text::decimal(t.tm_mon + 1) +
           text::utf8ToLocal("月") + text::decimal(t.tm_mday) + text::utf8ToLocal("日") +
           text::decimal(t.tm_hour) + ";" + text::decimal(t.tm_min) + ";" + text::decimal(t.tm_sec);
}

ExportOutcome exportResults(const ResultTable& table, const ExportFolder& folder,
                            const std::tm& localTime) {
    const text::Text name = exportFileName(localTime) + ".txt";
    // The message path uses the GBK caption, while the real path converts the name to the
    // file-system encoding.
    const text::Text shownPath = folder.caption + kSeparator + name;
    const std::string path = folder.directory + kSeparator + text::localToUtf8(name);

    if (folder.createMissing) makeDirectories(folder.directory);
    files::FileReplacement file(path, files::FileReplacement::Access::Ordinary);
    std::string buffer;
    buffer.reserve(kFlushSize + 4096);
    buffer.append(harvest::tsvHeader());
    const int rows = table.rowCount();
    const int columns = table.columnCount();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) harvest::appendTsvCell(buffer, table.cellView(r, c));
        harvest::endTsvRow(buffer);
        if (buffer.size() >= kFlushSize) {
            // A failed write stops producing rows; the commit's status below still decides what
            // the user is told.
            if (!file.write(buffer)) break;
            buffer.clear();
        }
    }
    // Writes the remainder, which is just the header line when the table is empty.
    file.write(buffer);
    if (const files::Status done = file.commit(); !done) {
        const int error = done.error().errorNumber();
        return ExportOutcome{false, text::utf8ToLocal("   导出失败：无法写入") + shownPath +
                                        text::utf8ToLocal("（") + exportFailureReason(error) +
                                        text::utf8ToLocal("）")};
    }
    return {true, text::utf8ToLocal("挖掘结果已保存至") + shownPath};
}

}  // namespace sowmere::mining
