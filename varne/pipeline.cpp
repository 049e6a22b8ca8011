// The conversion pipeline: read step, writer options, write step on a large stack, final newline.
#include "varne/option_metadata.h"
#include "varne/pipeline.h"

#include <ctime>
#include <memory>
#include <utility>

#include "varne-core/safe_file.h"
#include "varne-core/sections.h"
#include "varne-core/tree_arena.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-highlight/theme.h"
#include "varne/embed_html.h"
#include "varne/format_spec.h"
#include "varne/local_resources.h"
#include "varne/registry.h"
#include "varne/standalone.h"

namespace varne {

namespace {

ConversionFailure failure_of(const ConvertError& error, ConvertStatus stage_status) {
    return {convert_error_message(error), error.is_format_error() ? ConvertStatus::FormatError : stage_status};
}

// Deep input needs new stack segments; when the system refuses one (a tight address-space
// limit), the step fails with its own code and says why, rather than as an internal error.
ConversionFailure stack_failure(const StackSegmentUnavailable& e, ConvertStatus stage_status) {
    return {"not enough memory for deeply nested content: " + e.code().message(), stage_status};
}

// Embedding applies to every output name that begins with "html" (html, html5, with or
// without extension modifiers).
bool embeds_resources(const ConversionRequest& request) {
    return request.embed_resources && request.to.size() >= 4 && request.to.starts_with("html");
}

}  // namespace

std::optional<std::int64_t> current_timestamp() {
    struct timespec ts {};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
    if (ts.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(ts.tv_sec);
}

namespace {

ReaderOptions reader_options_for(const FormatSpec& spec, const ReaderOptions& caller) {
    ReaderOptions options;
    options.extensions = extensions_union(caller.extensions, spec.extensions);
    options.markdown_family = caller.markdown_family || std::string_view(spec.name).starts_with("markdown");
    options.resource_root = caller.resource_root;
    options.source_name = caller.source_name;
    return options;
}

}  // namespace

Result<ReadResult> read_document(std::string_view from, std::string_view input, const ReaderOptions& caller) {
    Result<FormatSpec> spec = parse_input_format_spec(from);
    if (!spec) return spec.error();
    Result<ReaderEntry> entry = reader_for_name(spec->name);
    if (!entry) return entry.error();
    return read_text_input(*entry, input, reader_options_for(*spec, caller));
}

namespace {

Result<WriteOutput> write_with_entry(const FormatSpec& spec, const WriterEntry& entry, Document document,
                                     MediaBag media, const WriterOptions& base_options) {
    WriterOptions options = base_options;
    options.extensions = extensions_union(options.extensions, spec.extensions);
    options.media = std::make_shared<const MediaBag>(std::move(media));
    merge_option_metadata(document, options);

    if (entry.kind == WriterEntry::Kind::Package) {
        const PackageWriter& package = *entry.package;
        Result<Bytes> bytes = package.write_package_owned ? package.write_package_owned(std::move(document), options)
                                                          : package.write_package(document, options);
        if (!bytes) return bytes.error();
        WriteOutput out;
        out.kind = WriteOutput::Kind::Bytes;
        out.bytes = std::move(bytes).value();
        return out;
    }

    const Writer& writer = *entry.text;
    const bool templated = options.standalone || options.template_text != nullptr;
    if (templated) {
        options.notes_numbered = std::make_shared<std::uint64_t>(0);
        options.code_highlighted = std::make_shared<bool>(false);
    }
    PrebuiltToc toc;
    if (options.number_sections && writer.numbers_sections_in_body()) {
        // The contents list is built before the numbers go into the headers: its entries carry
        // numbers of their own.
        if (options.toc && templated && !writer.has_native_toc())
            toc = build_table_of_contents(document.blocks, options.toc_depth_or_default(), options.number_sections,
                                          writer.toc_entry_identifiers());
        number_sections(document.blocks);
    }

    if (!templated && writer.write_owned != nullptr) {
        Result<OutputBuffer> written = writer.write_owned(std::move(document), options);
        if (!written) return written.error();
        WriteOutput out;
        out.kind = WriteOutput::Kind::Buffer;
        out.buffer = std::move(written).value();
        return out;
    }

    Result<std::string> body = writer.write(document, options);
    if (!body) return body.error();
    WriteOutput out;
    out.kind = WriteOutput::Kind::Text;
    if (!templated) {
        out.text = std::move(body).value();
        return out;
    }
    Result<std::string> standalone =
        apply_standalone(writer, document, std::move(body).value(), options, spec.name, std::move(toc));
    if (!standalone) return standalone.error();
    out.text = std::move(standalone).value();
    return out;
}

}  // namespace

Result<WriteOutput> write_with_spec(std::string_view to, Document document, MediaBag media,
                                    const WriterOptions& options) {
    Result<FormatSpec> spec = parse_output_format_spec(to);
    if (!spec) return spec.error();
    Result<WriterEntry> entry = writer_for_name(spec->name);
    if (!entry) return entry.error();
    return write_with_entry(*spec, *entry, std::move(document), std::move(media), options);
}

Result<WriteOutput> write_document(std::string_view to, Document document, MediaBag media,
                                   const WriterOptions& options) {
    Result<FormatSpec> spec = parse_output_format_spec(to);
    if (!spec) return spec.error();
    Result<WriterEntry> entry = writer_for_name(spec->name);
    if (!entry) return entry.error();
    auto write = [&]() { return write_with_entry(*spec, *entry, std::move(document), std::move(media), options); };
    if (entry->recursion_guarded) {
        const std::optional<std::size_t> left = remaining_stack();
        if (left && *left >= kCallerStackFloor) return write();
    }
    return run_on_write_stack(write);
}

namespace {

ConversionOutcome run_conversion_in_arena(const ConversionRequest& request);

// The conversion's tree lives in an arena of its own, released as a whole when it ends; the
// outcome holds no part of the tree.
ConversionOutcome run_conversion_here(const ConversionRequest& request) {
    TreeArena arena;
    TreeArenaScope scope(&arena);
    return run_conversion_in_arena(request);
}

}  // namespace

// The readers recurse as deep as their input nests, and a document nests no deeper than it is
// long. A conversion stays on the caller's stack when that holds kReadStackPerInputByte bytes per
// input byte above the writers' floor (every small document on an ordinary thread); otherwise the
// whole conversion moves to a large stack segment of this thread, where the write step then runs
// too.
ConversionOutcome run_conversion(const ConversionRequest& request) {
    const std::optional<std::size_t> left = remaining_stack();
    const std::size_t input = request.input.size();
    if (left && *left >= kCallerStackFloor && input <= (*left - kCallerStackFloor) / kReadStackPerInputByte)
        return run_conversion_here(request);
    try {
        return run_on_write_stack([&] { return run_conversion_here(request); });
    } catch (const StackSegmentUnavailable& e) {
        ConversionOutcome outcome;
        outcome.failure = stack_failure(e, ConvertStatus::ReadError);
        return outcome;
    }
}

namespace {

// The "pygments" theme, decoded the first time any conversion asks for it and kept for the
// process. Should it ever fail to decode, highlighted code goes without its styles.
const HighlightTheme* pygments_theme() {
    static const std::optional<HighlightTheme> theme = []() -> std::optional<HighlightTheme> {
        const TreeArenaScope process_wide(nullptr);  // outlives the conversion that asks first
        Result<std::optional<Theme>> decoded = theme_by_name("pygments");
        if (!decoded || !decoded->has_value()) return std::nullopt;
        return std::move(**decoded);
    }();
    return theme ? &*theme : nullptr;
}

// Runs one step of a conversion (reading or writing). The step's error, and a stack segment it
// could not get, become the outcome's failure with the step's status; nothing is returned then.
template <class T, class F>
std::optional<T> run_step(ConversionOutcome& outcome, ConvertStatus status, F&& step) {
    std::optional<Result<T>> result;
    try {
        result.emplace(step());
    } catch (const StackSegmentUnavailable& e) {
        outcome.failure = stack_failure(e, status);
        return std::nullopt;
    }
    if (!*result) {
        outcome.failure = failure_of(result->error(), status);
        return std::nullopt;
    }
    return std::move(*result).value();
}

// Markdown to an HTML fragment, for instance: the reader builds each top-level block when the
// writer asks for it, and the writer lets it go once written, so the whole tree never exists.
// Nothing when the pair has no such path or the request needs the whole document (a template,
// numbered sections, local resources); the ordinary path then also reports any error in the
// format names.
std::optional<ConversionOutcome> try_streamed_conversion(const ConversionRequest& request,
                                                         const ReaderOptions& caller,
                                                         const WriterOptions& base_options) {
    if (base_options.standalone || base_options.template_text != nullptr || base_options.number_sections)
        return std::nullopt;
    Result<FormatSpec> in = parse_input_format_spec(request.from);
    if (!in) return std::nullopt;
    Result<ReaderEntry> reader = reader_for_name(in->name);
    if (!reader || reader->reader->read_streamed == nullptr) return std::nullopt;
    Result<FormatSpec> out = parse_output_format_spec(request.to);
    if (!out) return std::nullopt;
    Result<WriterEntry> writer = writer_for_name(out->name);
    if (!writer) return std::nullopt;
    const bool package = writer->kind == WriterEntry::Kind::Package;
    if (package ? writer->package->write_package_streamed == nullptr : writer->text->write_streamed == nullptr)
        return std::nullopt;

    ConversionOutcome outcome;
    WriterOptions options = base_options;
    options.extensions = extensions_union(options.extensions, out->extensions);
    options.media = std::make_shared<const MediaBag>();
    std::optional<StreamedDocument> document = run_step<StreamedDocument>(outcome, ConvertStatus::ReadError, [&] {
        return read_text_input_streamed(*reader, request.input, reader_options_for(*in, caller));
    });
    if (!document) return outcome;
    // The metadata is the whole document's, as on the ordinary path.
    Document head;
    head.meta = std::move(document->meta);
    merge_option_metadata(head, options);
    if (package) {
        // A package writer gets a large stack for its write step, where the blocks are then
        // built too.
        std::optional<Bytes> bytes = run_step<Bytes>(outcome, ConvertStatus::WriteError, [&] {
            return run_on_write_stack(
                [&] { return writer->package->write_package_streamed(head.meta, *document->blocks, options); });
        });
        if (!bytes) return outcome;
        outcome.output.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        return outcome;
    }
    // A text writer finds the metadata in the options, where it stands for the document's.
    options.metadata = std::move(head.meta);
    options.metadata_defaults.clear();
    // The blocks are built while they are written, on the stack that run_conversion chose for
    // reading, which also leaves a guarded writer its floor; any other writer gets a large stack.
    const auto write = [&] { return writer->text->write_streamed(*document->blocks, options); };
    std::optional<OutputBuffer> written = run_step<OutputBuffer>(outcome, ConvertStatus::WriteError, [&] {
        return writer->recursion_guarded ? write() : run_on_write_stack(write);
    });
    if (!written) return outcome;
    outcome.buffer = std::move(*written);
    outcome.buffer.push_back('\n');
    return outcome;
}

// The failure of a format name the conversion cannot take, the input's first: both names are
// checked before anything is read, so that a refused output answers at once, whatever the input.
std::optional<ConversionFailure> refused_format(const ConversionRequest& request) {
    Result<FormatSpec> in = parse_input_format_spec(request.from);
    if (!in) return failure_of(in.error(), ConvertStatus::ReadError);
    if (Result<ReaderEntry> reader = reader_for_name(in->name); !reader)
        return failure_of(reader.error(), ConvertStatus::ReadError);
    Result<FormatSpec> out = parse_output_format_spec(request.to);
    if (!out) return failure_of(out.error(), ConvertStatus::WriteError);
    if (Result<WriterEntry> writer = writer_for_name(out->name); !writer)
        return failure_of(writer.error(), ConvertStatus::WriteError);
    return std::nullopt;
}

ConversionOutcome run_conversion_in_arena(const ConversionRequest& request) {
    ConversionOutcome outcome;
    if ((outcome.failure = refused_format(request))) return outcome;

    // A root that cannot be resolved means no local files, not a failed conversion.
    const std::optional<std::string> root =
        request.resource_root ? canonical_directory(*request.resource_root) : std::nullopt;
    ReaderOptions reader_options;
    reader_options.resource_root = root;
    if (request.source_name) reader_options.source_name = std::string(*request.source_name);

    const bool embed = embeds_resources(request);
    WriterOptions options;
    options.standalone = request.standalone;
    options.wrap = request.no_wrap ? WrapMode::None : WrapMode::Auto;
    // HTML from Markdown takes a little more than its input, from the cells of a table up to about
    // twice. Room for twice the input spares a long output its copy into a larger buffer (and
    // the moment of holding both) while the tree is still whole; a large buffer's pages that are
    // never written cost no memory.
    options.output_size_hint = 2 * request.input.size() + 64;
    options.table_padding_allowance = TablePaddingAllowance(request.input.size()).left();
    if (request.source_name) options.source_name = std::string(*request.source_name);
    options.timestamp = current_timestamp();
    auto epub = std::make_shared<EpubSettings>();
    epub->timestamp = options.timestamp;
    options.epub_settings = std::move(epub);
    // Code is highlighted in the "pygments" theme, decoded when a writer first styles highlighted
    // code; each conversion has its own registry (its caches fill as it runs).
    options.highlight_theme = HighlightThemeSource(&pygments_theme);
    options.highlighter = std::make_shared<SyntaxRegistry>();

    if (!root && !embed) {
        if (std::optional<ConversionOutcome> streamed =
                try_streamed_conversion(request, reader_options, options))
            return std::move(*streamed);
    }

    std::optional<ReadResult> read = run_step<ReadResult>(
        outcome, ConvertStatus::ReadError, [&] { return read_document(request.from, request.input, reader_options); });
    if (!read) return outcome;
    Document document = std::move(read->document);
    MediaBag media = std::move(read->media);

    if (root) collect_local_resources(document, media, *root);

    // When embedding, the writer gets no media: the collected bag goes into the finished text.
    MediaBag held_back;
    if (embed) held_back = std::exchange(media, MediaBag{});

    std::optional<WriteOutput> written = run_step<WriteOutput>(outcome, ConvertStatus::WriteError, [&] {
        return write_document(request.to, std::move(document), std::move(media), options);
    });
    if (!written) return outcome;
    WriteOutput& out = *written;
    auto embed_resources = [&](std::string_view text) {
        return embed_html_resources(text, held_back, root ? std::optional<std::string_view>(*root) : std::nullopt);
    };
    if (out.kind == WriteOutput::Kind::Buffer) {
        // Only fragments come in a buffer: it goes to the caller as it is, with the final line feed.
        if (embed) {
            outcome.output = embed_resources(out.buffer.view());
            outcome.output.push_back('\n');
        } else {
            outcome.buffer = std::move(out.buffer);
            outcome.buffer.push_back('\n');
        }
        return outcome;
    }
    if (out.kind == WriteOutput::Kind::Bytes) {
        outcome.output.assign(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size());
        return outcome;
    }
    if (embed)
        outcome.output = embed_resources(out.text);
    else
        outcome.output = std::move(out.text);
    // A fragment always ends with one more line feed than the writer's body; a standalone
    // document has already settled its ending.
    if (!request.standalone) outcome.output.push_back('\n');
    return outcome;
}

}  // namespace

}  // namespace varne
