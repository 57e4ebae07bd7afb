#include "pym/dom/dom_writer.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMCharacterData.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/dom/DOMDocumentType.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "platform/posix/file_replacement.h"
#include "pym/core/pym_exception.h"

using namespace xercesc;

namespace PymDom {
namespace {

// The indentation at a depth, in tabs.
std::size_t tabsAt(int depth) { return static_cast<std::size_t>(depth < kMostIndentTabs ? depth : kMostIndentTabs); }

// How plain ASCII text is written directly: each unit below 0x80 is written as itself, or
// as one of the replacements below; the terminator ends the text.
enum class Escapes { kMarkup, kAttr, kText };

// The replacements, each padded to kLongestReplacement bytes, with their lengths.
constexpr std::size_t kLongestReplacement = 8;
struct Replacement {
    char text[kLongestReplacement];
    std::size_t size;
};
constexpr Replacement kReplacements[] = {{"", 0},       {"", 0},      {"\r\n", 2},  {"&amp;", 5}, {"&lt;", 4},
                                         {"&quot;", 6}, {"&#9;", 4}, {"&#10;", 5}, {"&#13;", 5}};
enum : std::uint8_t { kPlain = 0, kEnd = 1, kCrLf = 2, kAmp = 3, kLt = 4, kQuot = 5, kTab = 6, kLf = 7, kCr = 8 };

struct UnitClasses {
    std::uint8_t of[0x80];
};

// Markup: a line feed as CR LF. Attribute values: besides & < and " (the markup), tab,
// line feed and carriage return as references, since a parser would otherwise turn them
// into blanks. Character data: & and <, a carriage return as a reference so that it
// survives reading, a line feed as CR LF.
constexpr UnitClasses unitClasses(Escapes e) {
    UnitClasses c{};
    c.of[0] = kEnd;
    if (e == Escapes::kAttr) {
        c.of[static_cast<int>('&')] = kAmp;
        c.of[static_cast<int>('<')] = kLt;
        c.of[static_cast<int>('"')] = kQuot;
        c.of[static_cast<int>('\t')] = kTab;
        c.of[static_cast<int>('\n')] = kLf;
        c.of[static_cast<int>('\r')] = kCr;
    } else if (e == Escapes::kText) {
        c.of[static_cast<int>('&')] = kAmp;
        c.of[static_cast<int>('<')] = kLt;
        c.of[static_cast<int>('\r')] = kCr;
        c.of[static_cast<int>('\n')] = kCrLf;
    } else {
        c.of[static_cast<int>('\n')] = kCrLf;
    }
    return c;
}

template <Escapes E>
constexpr UnitClasses kClasses = unitClasses(E);

// Passes the formatter's bytes on, storing every line feed as CR LF, the way data-network
// files have always been written; bytes collect in a buffer and go out in large writes,
// whenever the buffer holds kChunk bytes or more at the end of a line (of text written the
// general way, at the end of a piece: a name, a value or some markup).
class DomFormatTarget : public XMLFormatTarget {
public:
    static constexpr std::size_t kChunk = 1 << 16;
    static constexpr std::size_t kSize = 2 * kChunk;
    explicit DomFormatTarget(posix_platform::FileReplacement& file)
        : file_(file), bufs_{std::unique_ptr<char[]>(new char[kSize]), nullptr}, buf_(bufs_[0].get()), cur_(buf_),
          end_(buf_ + kSize) {}
    DomFormatTarget(const DomFormatTarget&) = delete;
    DomFormatTarget& operator=(const DomFormatTarget&) = delete;
    ~DomFormatTarget() override { stopWriting(); }

    void writeChars(const XMLByte* const bytes, const XMLSize_t count, XMLFormatter* const) override {
        put(reinterpret_cast<const char*>(bytes), count);
    }
    void put(const char* p, std::size_t n) { putUnits(p, n); }
    void put(const char* s) { put(s, std::strlen(s)); }
    // Characters below 0x80, which every ASCII-compatible encoding writes as one byte each,
    // their own code; the caller has checked them.
    void putAscii(const XMLCh* p, std::size_t n) { putUnits(p, n); }
    // Bytes, or UTF-16 units below 0x80, with each line feed written as CR LF.
    template <class Unit>
    void putUnits(const Unit* p, std::size_t n) {
        while (n > 0) {
            // Room for the slice even if every unit of it is a line feed.
            std::size_t take = n < kChunk / 2 ? n : kChunk / 2;
            if (static_cast<std::size_t>(end_ - cur_) < 2 * take) drain();
            char* out = cur_;
            for (std::size_t i = 0; i < take; ++i) {
                if (p[i] == '\n') *out++ = '\r';
                *out++ = static_cast<char>(p[i]);
            }
            cur_ = out;
            p += take;
            n -= take;
        }
        pieceEnd();
    }
    // The direct way writes into the buffer itself: reserve(n) gives room for n bytes at the
    // returned place, commit takes back where writing stopped, lineDone hands the buffer
    // over at the end of a line once it holds kChunk bytes.
    static constexpr std::size_t kFormRoom = 64;
    char* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) drain();
        return cur_;
    }
    char* end() const { return end_; }
    void commit(char* out) { cur_ = out; }
    void lineDone() { pieceEnd(); }

    // A literal without line feeds.
    template <std::size_t N>
    void literal(const char (&s)[N]) {
        char* out = reserve(N);
        std::memcpy(out, s, N - 1);
        cur_ = out + N - 1;
    }
    // At most kMostIndentTabs tabs.
    void tabs(std::size_t n) {
        char* out = reserve(kMostIndentTabs);
        std::memset(out, '\t', kMostIndentTabs);
        cur_ = out + n;
    }
    // Exactly kFormRoom bytes from `bytes` go to the buffer; the first `n` of them stay.
    void putPadded(const char* bytes, std::size_t n) {
        char* out = reserve(kFormRoom);
        std::memcpy(out, bytes, kFormRoom);
        cur_ = out + n;
    }
    // Writes the text `v` (not null, terminated) as kClasses<E> says when every unit of it
    // is below 0x80; else writes nothing and returns false. A text too long for the room
    // left in the buffer also returns false: the caller writes such texts the general way.
    template <Escapes E>
    bool putPlain(const XMLCh* v) {
        char* out = reserve(kChunk);
        out = plain<E>(v, out, end_);
        if (!out) return false;
        cur_ = out;
        return true;
    }
    // The same, from `out` on, with the buffer ending at `end`: where the text ends, or
    // null.
    template <Escapes E>
    static char* plain(const XMLCh* v, char* out, char* end) {
        return plain<E>(v, 0, out, end);
    }
    // The same for a text whose length is `known` (or 0, unknown): a text of four units or
    // more that fits the buffer goes over in runs of eight units (or four), the last run
    // ending where the text ends and so covering again units the one before it wrote, with
    // the same bytes at the same places; from the first run that holds a unit needing care,
    // the units go one by one.
    template <Escapes E>
    static char* plain(const XMLCh* v, std::size_t known, char* out, char* end) {
        const std::uint8_t* classes = kClasses<E>.of;
        char* const stop = end - kLongestReplacement;
#ifdef __SSE2__
        if (known >= 4 && out < stop && static_cast<std::size_t>(stop - out) > known + 8) {
            std::size_t i = 0;
            if (known >= 8) {
                for (; i + 8 <= known; i += 8)
                    if (!run8<E>(v + i, out + i)) break;
                if (i + 8 > known && (i == known || run8<E>(v + known - 8, out + known - 8))) return out + known;
            } else if (run4<E>(v, out)) {
                i = 4;
                if (run4<E>(v + known - 4, out + known - 4)) return out + known;
            }
            v += i;
            out += i;
        }
#else
        (void)known;
#endif
        for (;; ++v) {
            const XMLCh c = *v;
            if (c >= 0x80) return nullptr;
            const std::uint8_t k = classes[c];
            if (k == kPlain) {
                *out++ = static_cast<char>(c);
            } else if (k == kEnd) {
                return out;
            } else {
                std::memcpy(out, kReplacements[k].text, kLongestReplacement);
                out += kReplacements[k].size;
            }
            if (out >= stop) return nullptr;
        }
    }
#ifdef __SSE2__
    // Lanes of eight units that the loop above must look at one by one: any below a blank
    // (the terminator, and tab, line feed and carriage return, among others written as
    // themselves) or past 0x7f, and the markup characters E replaces.
    template <Escapes E>
    static __m128i needsCare(__m128i units) {
        __m128i care = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                    _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7f)));
        if constexpr (E != Escapes::kMarkup) {
            care = _mm_or_si128(care, _mm_cmpeq_epi16(units, _mm_set1_epi16('&')));
            care = _mm_or_si128(care, _mm_cmpeq_epi16(units, _mm_set1_epi16('<')));
        }
        if constexpr (E == Escapes::kAttr) care = _mm_or_si128(care, _mm_cmpeq_epi16(units, _mm_set1_epi16('"')));
        return care;
    }
    // Eight (four) units from `v` written to `out` as bytes when none needs care; else
    // nothing is written.
    template <Escapes E>
    static bool run8(const XMLCh* v, char* out) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        if (_mm_movemask_epi8(needsCare<E>(units)) != 0) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
        return true;
    }
    template <Escapes E>
    static bool run4(const XMLCh* v, char* out) {
        const __m128i units = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
        if ((_mm_movemask_epi8(needsCare<E>(units)) & 0xff) != 0) return false;
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(units, units));
        std::memcpy(out, &bytes, 4);
        return true;
    }
#endif
    void repeat(char c, std::size_t n) {
        while (n > 0) {
            std::size_t take = n < kChunk ? n : kChunk;
            if (static_cast<std::size_t>(end_ - cur_) < take) drain();
            std::memset(cur_, c, take);
            cur_ += take;
            n -= take;
        }
        pieceEnd();
    }
    // Everything handed over is written once this returns.
    void flush() override {
        drain();
        waitWritten();
    }
    // After flush.
    bool failed() const { return file_.failedStep() == posix_platform::FileReplacement::Step::kWrite; }
    int error() const { return file_.error(); }

private:
    void pieceEnd() {
        if (static_cast<std::size_t>(cur_ - buf_) >= kChunk) drain();
    }
    // Hands the buffer over. The first piece is written here; from the second on, a thread
    // of the target's own writes each piece while the next is formatted into the other
    // buffer, so that a large document's writes take no time of their own. After a failed
    // write the rest goes nowhere; the writer reports the first failure.
    void drain() {
        if (cur_ == buf_) return;
        const std::size_t n = static_cast<std::size_t>(cur_ - buf_);
        if (pieces_++ == 0 || !startWriting()) {
            file_.Write(buf_, n);
            cur_ = buf_;
            return;
        }
        waitWritten();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            pending_ = buf_;
            pendingSize_ = n;
        }
        wake_.notify_all();
        buf_ = buf_ == bufs_[0].get() ? bufs_[1].get() : bufs_[0].get();
        cur_ = buf_;
        end_ = buf_ + kSize;
    }
    // True once the thread runs; false where none can be had (the pieces are then written
    // here).
    bool startWriting() {
        if (thread_.joinable()) return true;
        if (threadFailed_) return false;
        try {
            bufs_[1].reset(new char[kSize]);
            thread_ = std::thread([this] { writePieces(); });
            return true;
        } catch (const std::exception&) {
            threadFailed_ = true;
            return false;
        }
    }
    void writePieces() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return pending_ != nullptr || stop_; });
            if (!pending_) return;
            const char* data = pending_;
            const std::size_t n = pendingSize_;
            hold.unlock();
            file_.Write(data, n);
            hold.lock();
            pending_ = nullptr;
            wake_.notify_all();
        }
    }
    void waitWritten() {
        if (!thread_.joinable()) return;
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return pending_ == nullptr; });
    }
    void stopWriting() {
        if (!thread_.joinable()) return;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return pending_ == nullptr; });
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    posix_platform::FileReplacement& file_;
    std::unique_ptr<char[]> bufs_[2];
    char* buf_;
    char* cur_;
    char* end_;
    std::size_t pieces_ = 0;
    // The piece the thread is to write or writes, under mutex_; null when it has none.
    std::mutex mutex_;
    std::condition_variable wake_;
    const char* pending_ = nullptr;
    std::size_t pendingSize_ = 0;
    bool stop_ = false;
    bool threadFailed_ = false;
    std::thread thread_;
};

// Collects bytes in memory, to learn how an encoding writes markup before any file exists.
class ProbeTarget : public XMLFormatTarget {
public:
    void writeChars(const XMLByte* const bytes, const XMLSize_t count, XMLFormatter* const) override {
        out.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string out;
};

// Attribute values: besides & < and " (the markup), tab, line feed and carriage return are
// written as references, since a parser would otherwise turn them into blanks.
XString escapeAttr(const XMLCh* v) {
    XString out;
    for (; v && *v; ++v) {
        switch (*v) {
            case '&': out += X("&amp;").str(); break;
            case '<': out += X("&lt;").str(); break;
            case '"': out += X("&quot;").str(); break;
            case '\t': out += X("&#9;").str(); break;
            case '\n': out += X("&#10;").str(); break;
            case '\r': out += X("&#13;").str(); break;
            default: out.push_back(*v);
        }
    }
    return out;
}

// Character data: & and <; a carriage return as a reference so that it survives reading.
XString escapeText(const XMLCh* v) {
    XString out;
    for (; v && *v; ++v) {
        switch (*v) {
            case '&': out += X("&amp;").str(); break;
            case '<': out += X("&lt;").str(); break;
            case '\r': out += X("&#13;").str(); break;
            default: out.push_back(*v);
        }
    }
    return out;
}

bool isAscii(const XMLCh* s, std::size_t n) {
    XMLCh any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= s[i];
    return any < 0x80;
}

// UTF-8 writes every character below 0x80 as that one byte, whatever the escaping mode, so
// the writer can put such text out itself and keep the formatter for the rest.
bool isUtf8(const XString& encoding) {
    std::string name;
    for (XMLCh c : encoding) {
        if (c >= 0x80) return false;
        name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return name == "UTF-8" || name == "UTF8";
}

// The bytes a name stands for in markup ("<name", "</name>" and its line end, or
// " name=\""), kept by the name's address: a document holds one copy of each name, so the
// markup of an element or attribute is found once per name and then copied. Only names of
// ASCII characters short enough are kept; the others are written piece by piece.
class NameForms {
public:
    enum Kind { kOpen, kClose, kAttr, kKinds };
    // The form of `name` of the given kind, or nothing when the name has none.
    const char* find(Kind kind, const XMLCh* name, std::size_t& size) {
        Form& f = forms_[kind][(reinterpret_cast<std::uintptr_t>(name) >> 3) % kSlots];
        if (f.name != name) {
            if (!make(kind, name, f)) return nullptr;
        }
        size = f.size;
        return f.bytes;
    }

private:
    static constexpr std::size_t kSlots = 64;
    struct Form {
        const XMLCh* name = nullptr;
        std::size_t size = 0;
        char bytes[DomFormatTarget::kFormRoom];
    };
    static bool make(Kind kind, const XMLCh* name, Form& f) {
        static constexpr const char* kHead[kKinds] = {"<", "</", " "};
        static constexpr const char* kTail[kKinds] = {"", ">\r\n", "=\""};
        std::size_t n = 0;
        char bytes[DomFormatTarget::kFormRoom] = {};
        for (const char* h = kHead[kind]; *h; ++h) bytes[n++] = *h;
        const std::size_t tail = std::strlen(kTail[kind]);
        for (const XMLCh* c = name; *c; ++c) {
            // A line feed would be written as CR LF; no name holds one, so such a name is
            // left to the general way, as is every name too long for a form.
            if (*c >= 0x80 || *c == '\n' || n + tail >= sizeof bytes) return false;
            bytes[n++] = static_cast<char>(*c);
        }
        if (n == std::strlen(kHead[kind])) return false;  // an empty name
        for (const char* t = kTail[kind]; *t; ++t) bytes[n++] = *t;
        std::memcpy(f.bytes, bytes, sizeof bytes);
        f.size = n;
        f.name = name;
        return true;
    }
    Form forms_[kKinds][kSlots];
};

// AttrValue, and of its text the length where the text child gives it (else 0).
const XMLCh* attrValue(const DOMAttr* a, std::size_t& known) {
    const DOMNode* c = a->getFirstChild();
    known = 0;
    if (!c) return a->getValue();
    if (!c->getNextSibling() && c->getNodeType() == DOMNode::TEXT_NODE) {
        auto* t = static_cast<const DOMText*>(c);
        known = t->getLength();
        return t->getNodeValue();
    }
    return a->getValue();
}

class Writer {
public:
    Writer(XMLFormatter& f, DomFormatTarget& t, const XString& encoding, const XmlDeclaration* decl)
        : fmt_(f), target_(t), encoding_(encoding), decl_(decl), direct_(isUtf8(encoding)) {}

    void document(const DOMNode* doc) {
        if (decl_ && decl_->present) {
            xmlDeclaration();
            lineEnd();
        }
        for (const DOMNode* c = doc->getFirstChild(); c; c = c->getNextSibling()) {
            node(c);
            lineEnd();
        }
    }

private:
    void markup(const XMLCh* s, std::size_t n) {
        if (n == 0) return;
        if (direct_ && isAscii(s, n)) target_.putAscii(s, n);
        else fmt_.formatBuf(s, n, XMLFormatter::NoEscapes, XMLFormatter::UnRep_CharRef);
    }
    void markup(const XMLCh* s) {
        if (!s || !*s) return;
        if (direct_ && target_.putPlain<Escapes::kMarkup>(s)) return;
        markup(s, XMLString::stringLen(s));
    }
    void markup(const XString& s) { markup(s.c_str(), s.size()); }
    template <std::size_t N>
    void ascii(const char (&s)[N]) {
        if (direct_) target_.literal(s);
        else markup(XString(s, s + N - 1));
    }
    void lineEnd() {
        target_.literal("\r\n");
        target_.lineDone();
    }
    void indent() { target_.tabs(tabsAt(depth_)); }

    // An attribute value with escapeAttr's references; plain ASCII goes out directly.
    void attrText(const XMLCh* v) {
        if (!v || !*v) return;
        if (direct_ && target_.putPlain<Escapes::kAttr>(v)) return;
        const std::size_t n = XMLString::stringLen(v);
        if (!direct_ || !isAscii(v, n)) {
            markup(escapeAttr(v));
            return;
        }
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char* ref = nullptr;
            switch (v[i]) {
                case '&': ref = "&amp;"; break;
                case '<': ref = "&lt;"; break;
                case '"': ref = "&quot;"; break;
                case '\t': ref = "&#9;"; break;
                case '\n': ref = "&#10;"; break;
                case '\r': ref = "&#13;"; break;
                default: continue;
            }
            target_.putAscii(v + from, i - from);
            target_.put(ref);
            from = i + 1;
        }
        target_.putAscii(v + from, n - from);
    }

    // Character data with escapeText's references; plain ASCII goes out directly.
    void text(const XMLCh* v) {
        if (direct_ && v && target_.putPlain<Escapes::kText>(v)) return;
        markup(escapeText(v));
    }

    void xmlDeclaration() {
        ascii("<?xml version=\"");
        markup(decl_->version);
        ascii("\" encoding=\"");
        markup(encoding_);
        if (!decl_->standalone.empty()) {
            ascii("\" standalone=\"");
            markup(decl_->standalone);
        }
        ascii("\"?>");
        // The declaration has always ended in a literal CR LF, whose line feed the
        // line-end conversion doubles; files in the field carry CR CR LF here.
        target_.put("\r\n", 2);
    }

    // Writes the form of `name`; false when it has none.
    bool form(NameForms::Kind kind, const XMLCh* name) {
        if (!direct_ || !name) return false;
        std::size_t size = 0;
        const char* bytes = forms_->find(kind, name, size);
        if (!bytes) return false;
        target_.putPadded(bytes, size);
        return true;
    }

    void startTag(const DOMElement* e, bool empty) {
        if (direct_) {
            startTagDirect(e, empty);
            return;
        }
        indent();
        ascii("<");
        markup(e->getTagName());
        const DOMNamedNodeMap* attrs = e->getAttributes();
        for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
            auto* a = static_cast<const DOMAttr*>(attrs->item(i));
            // A value the DTD supplied is not the model's: writing it would make it one.
            if (!a->getSpecified()) continue;
            ascii(" ");
            markup(a->getName());
            ascii("=\"");
            attrText(AttrValue(a));
            ascii("\"");
        }
        if (empty) ascii("/>");
        else ascii(">");
        lineEnd();
    }

    // As startTag, for the direct way; the same bytes. Names with forms and values of plain
    // ASCII are written straight into the buffer; anything else goes the general way.
    void startTagDirect(const DOMElement* e, bool empty) {
        constexpr std::size_t kRoom = DomFormatTarget::kFormRoom;
        char* out = target_.reserve(kMostIndentTabs + kRoom);
        char* end = target_.end();
        // Room again after writing the general way, which may have handed the buffer over.
        auto resume = [&](std::size_t room) {
            char* at = target_.reserve(room);
            end = target_.end();
            return at;
        };
        // A name's form straight into the buffer, or the name between its markup the general way.
        auto writeName = [&]<std::size_t B, std::size_t A>(NameForms::Kind kind, const XMLCh* name, const char (&before)[B],
                                                           const char (&after)[A]) {
            std::size_t size = 0;
            if (const char* bytes = name ? forms_->find(kind, name, size) : nullptr) {
                std::memcpy(out, bytes, kRoom);
                out += size;
                return;
            }
            target_.commit(out);
            ascii(before);
            markup(name);
            if constexpr (A > 1) ascii(after);
            out = resume(kRoom);
        };
        std::memset(out, '\t', kMostIndentTabs);
        out += tabsAt(depth_);
        writeName(NameForms::kOpen, e->getTagName(), "<", "");
        const DOMNamedNodeMap* attrs = e->getAttributes();
        for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
            auto* a = static_cast<const DOMAttr*>(attrs->item(i));
            // A value the DTD supplied is not the model's: writing it would make it one.
            if (!a->getSpecified()) continue;
            if (static_cast<std::size_t>(end - out) < 2 * kRoom) {
                target_.commit(out);
                out = resume(DomFormatTarget::kSize);
            }
            writeName(NameForms::kAttr, a->getName(), " ", "=\"");
            std::size_t known = 0;
            const XMLCh* v = attrValue(a, known);
            char* after = v ? DomFormatTarget::plain<Escapes::kAttr>(v, known, out, end) : out;
            if (!after) {
                target_.commit(out);
                attrText(v);
                after = resume(kRoom);
            }
            out = after;
            *out++ = '"';
        }
        if (static_cast<std::size_t>(end - out) < 8) {
            target_.commit(out);
            out = resume(8);
        }
        if (empty) {
            std::memcpy(out, "/>\r\n", 4);
            out += 4;
        } else {
            std::memcpy(out, ">\r\n", 3);
            out += 3;
        }
        target_.commit(out);
        target_.lineDone();
    }

    void endTag(const DOMElement* e) {
        indent();
        const XMLCh* tag = e->getTagName();
        if (form(NameForms::kClose, tag)) {
            target_.lineDone();
            return;
        }
        ascii("</");
        markup(tag);
        ascii(">");
        lineEnd();
    }

    void leaf(const DOMNode* n) {
        switch (n->getNodeType()) {
            case DOMNode::TEXT_NODE:
                indent();
                text(n->getNodeValue());
                lineEnd();
                break;
            case DOMNode::CDATA_SECTION_NODE:
                ascii("<![CDATA[");
                markup(n->getNodeValue());
                ascii("]]>");
                break;
            case DOMNode::COMMENT_NODE:
                ascii("<!--");
                markup(n->getNodeValue());
                ascii("-->");
                break;
            case DOMNode::ENTITY_REFERENCE_NODE:
                ascii("&");
                markup(n->getNodeName());
                ascii(";");
                break;
            case DOMNode::PROCESSING_INSTRUCTION_NODE: {
                auto* pi = static_cast<const DOMProcessingInstruction*>(n);
                ascii("<?");
                markup(pi->getTarget());
                if (pi->getData() && *pi->getData()) {
                    ascii(" ");
                    markup(pi->getData());
                }
                ascii("?>");
                break;
            }
            case DOMNode::DOCUMENT_TYPE_NODE: {
                auto* dt = static_cast<const DOMDocumentType*>(n);
                ascii("<!DOCTYPE ");
                markup(dt->getName());
                const XMLCh* pub = dt->getPublicId();
                const XMLCh* sys = dt->getSystemId();
                if (pub && *pub) {
                    ascii(" PUBLIC \"");
                    markup(pub);
                    ascii("\"");
                    if (sys && *sys) {
                        ascii(" \"");
                        markup(sys);
                        ascii("\"");
                    }
                } else if (sys && *sys) {
                    ascii(" SYSTEM \"");
                    markup(sys);
                    ascii("\"");
                }
                const XMLCh* sub = dt->getInternalSubset();
                if (sub && *sub) {
                    ascii("[");
                    markup(sub);
                    ascii("]");
                }
                ascii(">");
                lineEnd();
                break;
            }
            default:
                std::cerr << "Unrecognized node type = " << n->getNodeType() << std::endl;
        }
    }

public:
    // Depth comes from the file, so the walk keeps its own stack.
    void node(const DOMNode* top) {
        struct Frame {
            const DOMElement* element;
            const DOMNode* next;
        };
        std::vector<Frame> stack;
        auto enter = [&](const DOMNode* n) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) {
                leaf(n);
                return;
            }
            auto* e = static_cast<const DOMElement*>(n);
            const DOMNode* first = e->getFirstChild();
            startTag(e, first == nullptr);
            if (first) {
                ++depth_;
                stack.push_back(Frame{e, first});
            }
        };
        enter(top);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next) {
                const DOMNode* n = f.next;
                f.next = n->getNextSibling();
                enter(n);
                continue;
            }
            const DOMElement* e = f.element;
            stack.pop_back();
            --depth_;
            endTag(e);
        }
    }

private:
    XMLFormatter& fmt_;
    DomFormatTarget& target_;
    const XString& encoding_;
    const XmlDeclaration* decl_;
    const bool direct_;
    std::unique_ptr<NameForms> forms_{direct_ ? new NameForms : nullptr};
    int depth_ = 0;
};

std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const XMLCh* AttrValue(const DOMAttr* a) {
    const DOMNode* c = a->getFirstChild();
    if (!c) return a->getValue();
    if (!c->getNextSibling() && c->getNodeType() == DOMNode::TEXT_NODE) return c->getNodeValue();
    return a->getValue();
}

const DOMElement* FirstChildElement(const DOMNode* n) {
    const DOMNode* c = n->getFirstChild();
    while (c && c->getNodeType() != DOMNode::ELEMENT_NODE) c = c->getNextSibling();
    return static_cast<const DOMElement*>(c);
}

const DOMElement* NextSiblingElement(const DOMNode* n) {
    const DOMNode* c = n->getNextSibling();
    while (c && c->getNodeType() != DOMNode::ELEMENT_NODE) c = c->getNextSibling();
    return static_cast<const DOMElement*>(c);
}

void WriteDomDocument(const DOMNode* document, const std::string& fileName, const XmlDeclaration* decl,
                      const XString* encodingArg) {
    XString encoding = X("UTF-8").str();
    if (encodingArg) encoding = *encodingArg;
    else if (decl && decl->present && !decl->encoding.empty()) encoding = decl->encoding;

    // The formatter is made, and the encoding tried, before any file is touched.
    {
        ProbeTarget probe;
        try {
            XMLFormatter f(encoding.c_str(), &probe, XMLFormatter::NoEscapes, XMLFormatter::UnRep_CharRef);
            f.formatBuf(X("<a\n"), 3, XMLFormatter::NoEscapes, XMLFormatter::UnRep_CharRef);
        } catch (const XMLException& e) {
            throw pym_exception("An error occurred during creation of output transcoder. Msg is:\n" +
                                ToUtf8(e.getMessage()));
        }
        if (probe.out != "<a\n")
            throw pym_exception("Encoding '" + ToUtf8(encoding) +
                                "' cannot be used for data-network files: it does not write markup as ASCII");
    }

    posix_platform::FileReplacement file(fileName);
    if (!file.ok())
        throw pym_exception("Could not open '" + fileName + "' for writing: " + std::strerror(file.error()) +
                            " (in " + dirOf(fileName) + ")" + file.FailureNote());

    std::string failure;
    {
        DomFormatTarget target(file);
        try {
            XMLFormatter fmt(encoding.c_str(), &target, XMLFormatter::NoEscapes, XMLFormatter::UnRep_CharRef);
            Writer w(fmt, target, encoding, decl);
            w.document(document);
            target.put("\n", 1);
            target.flush();
        } catch (const XMLException& e) {
            failure = "Error while writing '" + fileName + "': " + ToUtf8(e.getMessage());
        }
        if (failure.empty() && target.failed())
            failure = "Error while writing '" + fileName + "': " + std::strerror(target.error());
    }
    if (failure.empty() && !file.Commit()) {
        if (file.failedStep() == posix_platform::FileReplacement::Step::kRename)
            failure = "Could not replace '" + fileName + "': " + std::strerror(file.error());
        else
            failure = "Error while writing '" + fileName + "': " + std::strerror(file.error());
    }
    // The replacement removes its temporary file on the way out; the error says what became
    // of the file.
    if (!failure.empty()) throw pym_exception(failure + file.FailureNote());
}

namespace {

bool isXmlSpace(XMLCh c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool writtenOnALine(const DOMNode* n) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE || n->getNodeType() == DOMNode::TEXT_NODE;
}

// The text of a text child of an element at `depth` as the writer wrote it, with what
// the file gave around it.
void unframe(DOMElement* parent, DOMNode* text, int depth) {
    const XMLCh* v = text->getNodeValue();
    XString value = v ? XString(v) : XString();
    bool blank = true;
    for (XMLCh c : value) blank = blank && isXmlSpace(c);
    if (blank) {
        parent->removeChild(text)->release();
        return;
    }
    const DOMNode* prev = text->getPreviousSibling();
    const DOMNode* next = text->getNextSibling();
    // Before the text: the line end after the start tag or after the previous line, then
    // the text's indentation. After it: its line end, then the indentation of what follows
    // on the next line (the end tag's is one tab less).
    XString head = !prev || writtenOnALine(prev) ? XString(1, '\n') : XString();
    head.append(tabsAt(depth + 1), '\t');
    XString tail(1, '\n');
    if (!next) tail.append(tabsAt(depth), '\t');
    else if (writtenOnALine(next)) tail.append(tabsAt(depth + 1), '\t');
    if (value.size() < head.size() + tail.size() || value.compare(0, head.size(), head) != 0 ||
        value.compare(value.size() - tail.size(), tail.size(), tail) != 0)
        return;
    XString inner = value.substr(head.size(), value.size() - head.size() - tail.size());
    text->setNodeValue(inner.c_str());
}

}  // namespace

void RemoveWriterLayoutOf(DOMElement* e, int depth) {
    for (DOMNode* c = e->getFirstChild(); c;) {
        DOMNode* next = c->getNextSibling();
        if (c->getNodeType() == DOMNode::TEXT_NODE) unframe(e, c, depth);
        c = next;
    }
}

void RemoveWriterLayout(DOMElement* root) {
    if (!root) return;
    // Depth comes from the file, so the walk keeps its own stack.
    std::vector<std::pair<DOMElement*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [e, depth] = stack.back();
        stack.pop_back();
        RemoveWriterLayoutOf(e, depth);
        for (DOMElement* c = FirstChildElement(e); c; c = NextSiblingElement(c)) stack.emplace_back(c, depth + 1);
    }
}

}  // namespace PymDom
