// Build-time generator of the syntax definitions' sources: reads the record list, finds each
// definition's XML by its language name (in the project's own folder first, then in KDE's
// syntax-highlighting resources), compresses it with raw DEFLATE and writes the record table as
// one C++ source (syntax_sources), which tools/syntax_compiler turns into the library's table.
// Only this program links Qt; the library never does.
//
// Usage: varne_syntax_data_generator RECORDS.tsv LOCAL_XML_DIR OUTPUT.cpp
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <KSyntaxHighlighting/Repository>

#include "generator_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A stored definition larger than this is refused: the library inflates without a limit, so
// nothing bigger than an ordinary definition may enter the table.
constexpr qsizetype kMaxDefinitionBytes = 4 * 1024 * 1024;

const char* const kKdeSyntaxDir = ":/org.kde.syntax-highlighting/syntax/";

struct Header {
    QString name;
    QString extensions;
    QString priority;
    QString hidden;
};

struct Source {
    QByteArray xml;
    QString origin;
    Header header;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "varne_syntax_data_generator: %s\n", message.c_str());
    std::exit(1);
}

std::optional<Header> read_header(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() != QLatin1String("language")) return std::nullopt;
            const auto attributes = reader.attributes();
            return Header{attributes.value("name").toString(), attributes.value("extensions").toString(),
                          attributes.value("priority").toString(), attributes.value("hidden").toString()};
        }
    }
    return std::nullopt;
}

// Adds every *.xml of `dir` to `by_name`, keyed by its language name; an existing entry is kept.
void index_directory(const QString& dir, std::map<QString, Source>& by_name, bool must_be_unique) {
    QDir directory(dir);
    const QStringList files = directory.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    for (const QString& file_name : files) {
        QFile file(directory.filePath(file_name));
        if (!file.open(QIODevice::ReadOnly)) fail("cannot read " + file.fileName().toStdString());
        QByteArray xml = file.readAll();
        const std::optional<Header> header = read_header(xml);
        if (!header) fail(file.fileName().toStdString() + " has no language element");
        const auto found = by_name.find(header->name);
        if (found != by_name.end()) {
            if (must_be_unique && found->second.origin.startsWith(dir))
                fail("two definitions named \"" + header->name.toStdString() + "\" in " + dir.toStdString());
            continue;
        }
        by_name.emplace(header->name, Source{std::move(xml), file.fileName(), *header});
    }
}

// The priority as the library reads it: optional sign, decimal digits, within 64 bits; else 0.
std::int64_t parse_priority(const QString& text) {
    const std::string s = text.toStdString();
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return 0;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return 0;
    errno = 0;
    const long long value = std::strtoll(s.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

bool parse_hidden(const QString& text) {
    const QString t = text.trimmed();
    return t == "true" || t == "TRUE" || t == "True" || t == "1";
}

std::vector<std::string> split_patterns(const QString& text) {
    std::vector<std::string> out;
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) out.push_back(trimmed.toStdString());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: varne_syntax_data_generator RECORDS.tsv LOCAL_XML_DIR OUTPUT.cpp");

    // Loading the library registers its resources; the repository makes sure it is loaded.
    const KSyntaxHighlighting::Repository repository;

    std::map<QString, Source> by_name;
    index_directory(QString::fromLocal8Bit(argv[2]), by_name, true);
    index_directory(QString::fromLatin1(kKdeSyntaxDir), by_name, false);

    std::ifstream records_file(argv[1]);
    if (!records_file) fail(std::string("cannot read ") + argv[1]);
    varne_tools::RecordTableWriter table;
    std::size_t compressed_total = 0;
    qsizetype inflated_total = 0;
    std::string line;
    while (std::getline(records_file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) fail("record line without a tab: " + line);
        const std::string name = line.substr(0, tab);
        const std::string id = line.substr(tab + 1);
        const auto found = by_name.find(QString::fromStdString(name));
        if (found == by_name.end()) fail("no definition named \"" + name + "\"");
        const Source& source = found->second;
        if (source.xml.size() > kMaxDefinitionBytes) fail("definition \"" + name + "\" is too large");

        const std::optional<std::string> deflated = varne_tools::deflate_raw(
            std::string_view(source.xml.data(), static_cast<std::size_t>(source.xml.size())));
        if (!deflated) fail("deflate failed");
        const std::string& compressed = *deflated;
        compressed_total += compressed.size();
        inflated_total += source.xml.size();
        const std::vector<std::string> patterns = split_patterns(source.header.extensions);

        const std::vector<std::string_view> pattern_views(patterns.begin(), patterns.end());
        table.add(name + " (" + source.origin.toStdString() + ")", name, id, pattern_views, compressed,
                  parse_priority(source.header.priority), parse_hidden(source.header.hidden));
    }

    std::ostringstream header;
    header << "// Generated by varne_syntax_data_generator; do not edit.\n"
           << "// " << table.count() << " definitions, " << compressed_total << " bytes compressed, "
           << inflated_total << " bytes of XML.\n";
    if (!varne_tools::write_if_changed(argv[3], table.source(header.str(), "syntax_sources")))
        fail(std::string("cannot write ") + argv[3]);
    return 0;
}
