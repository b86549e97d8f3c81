// The methods str, bytes and bytearray share (plus the byte-only hex,
// fromhex and decode and the str-only encode), and the one method table the
// four string-like and array types see windows of.
#include <string.h>

#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objstrformat.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// The object a method was called on, with its type and bytes.
struct self_t {
    ky_obj_t obj;
    const ky_obj_type_t *type;
    const uint8_t *data;
    size_t len;

    // The pointer and length are taken once, here, and are not refreshed. Code that uses this
    // struct therefore reads the buffer as it was at the start of the method call.
    explicit self_t(ky_obj_t o) : obj(o), type(ky_obj_get_type(o)) { data = ky_str_get_buffer_data(o, &len); }
    bool is_str() const { return type == &ky_type_str; }
    // One past the last byte. The methods below use half-open ranges, so a length is a plain
    // pointer difference and an empty range has equal ends.
    const uint8_t *end() const { return data + len; }
    // The next character (str) or byte (others) after p.
    const uint8_t *next(const uint8_t *p) const { return is_str() ? utf8_next_char(p, end()) : p + 1; }
    // Needs p > data, because both branches read or step to something before p. The right-hand
    // strip loop meets this by stopping once its end reaches its start.
    const uint8_t *prev(const uint8_t *p) const { return is_str() ? utf8_prev_char(p, data) : p - 1; }
    // Makes a separate object of self's type from a slice. For a str both ends must lie on
    // character boundaries, since the text is taken as valid UTF-8 without a check here.
    ky_obj_t sub(const uint8_t *from, const uint8_t *to) const {
        return ky_str_new_of_type_trusted(type, from, (size_t)(to - from));
    }
    ky_obj_t empty() const { return ky_str_empty_of_type(type); }
    // Used where a method changes nothing. An immutable str or bytes can be returned itself, but a
    // bytearray needs a copy, or a later change to the result would also change the original.
    ky_obj_t same() const { return ky_str_same_or_copy(obj, data, len); }
    // An index for the result of a search: code points for str. Far into
    // a str the character count is worked out (and kept) instead: for ASCII
    // text it tells that the byte offset is the index.
    ky_obj_t index_of(const uint8_t *p) const {
        // The offset is measured from the start of the whole text, not of the searched range, so
        // find with a start argument still gives an index into self.
        size_t offset = (size_t)(p - data);
        if (is_str() && !ky_str_known_ascii(obj) &&
            (offset <= 64 || ky_str_char_count(obj, data, len) != len)) {
            // Walks the text up to p and counts characters. In a str that starts with one two-byte
            // character followed by "a", the "a" is at byte offset 2 but index 1.
            offset = utf8_ptr_to_index(data, p);
        }
        // The offset is used unconverted for bytes kinds and for a str known to be ASCII, where
        // one byte is one character.
        return ky_obj_new_small_int((ky_int_t)offset);
    }
};

// An argument's bytes, checked to be of self's kind.
struct arg_t {
    const uint8_t *data;
    size_t len;
    // A mismatched argument raises the TypeError from this constructor, so the line that builds an
    // arg_t is also the line that checks the type.
    arg_t(const self_t &self, ky_obj_t o) { data = ky_str_get_arg_data(self.type, o, &len); }
};

// The range [start, end) that optional start/end arguments select; None
// means the default. Indices count code points for str, bytes otherwise,
// and clamp to the text.
struct range_t {
    const uint8_t *start;
    const uint8_t *end;
    // Start and end are resolved independently, so start may land after end, as with find(x, 3,
    // 1). That differs from an empty range (start == end), in which an empty needle is still
    // found.
    bool empty_inverted() const { return end < start; }
    // Only meaningful once empty_inverted() is known to be false. For an inverted range the
    // negative difference would wrap to a huge size_t.
    size_t len() const { return (size_t)(end - start); }
};

// first is the position in args of the optional start argument, with end directly after it. The
// callers here pass 2, since args[0] is self and args[1] is the thing searched for.
range_t get_range(const self_t &self, size_t n_args, const ky_obj_t *args, size_t first) {
    range_t r{self.data, self.end()};
    if (n_args > first && args[first] != ky_const_none) {
        r.start = str_index_to_ptr(self.obj, self.type, self.data, self.len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != ky_const_none) {
        r.end = str_index_to_ptr(self.obj, self.type, self.data, self.len, args[first + 1], true);
    }
    return r;
}

// Called before any search with a separator. An empty separator would leave the split loops at the
// same position after each match, so they rely on this not returning.
[[noreturn]] void raise_empty_separator() {
    ky_raise_ValueError(KY_ERROR_TEXT("empty separator"));
}

// The six ASCII white-space bytes, the default for split and strip.
constexpr char whitespace[] = " \t\n\r\v\f";

// Adds two sizes for an allocation and treats overflow as a failed allocation. A sum of exactly
// SIZE_MAX is refused too, so adding one byte for a terminating NUL cannot wrap, and a real length
// never equals the "unknown count" marker.
size_t checked_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r) || r == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Searching

ky_obj_t str_finder(size_t n_args, const ky_obj_t *args, int direction, bool is_index) {
    // Shared body of find, rfind, index and rindex. A direction of 1 gives the first match and -1
    // the last; is_index selects between raising ValueError and returning -1 when there is none.
    self_t self(args[0]);
    arg_t needle(self, args[1]);
    range_t r = get_range(self, n_args, args, 2);
    const uint8_t *p = nullptr;
    // An inverted range counts as not found even for an empty needle, and its length must not be
    // computed, so the search is skipped and p stays null.
    if (!r.empty_inverted()) {
        p = find_subbytes(r.start, r.len(), needle.data, needle.len, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            ky_raise_ValueError(KY_ERROR_TEXT("substring not found"));
        }
        return ky_obj_new_small_int(-1);
    }
    return self.index_of(p);
}

ky_obj_t str_find(size_t n_args, const ky_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
ky_obj_t str_rfind(size_t n_args, const ky_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
ky_obj_t str_index(size_t n_args, const ky_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
ky_obj_t str_rindex(size_t n_args, const ky_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

ky_obj_t str_count(size_t n_args, const ky_obj_t *args) {
    // Counts within the optional range. An inverted range holds nothing, not even an empty match,
    // so it is answered before the empty needle case, which would give at least 1.
    self_t self(args[0]);
    arg_t needle(self, args[1]);
    range_t r = get_range(self, n_args, args, 2);
    if (r.empty_inverted()) {
        return ky_obj_new_small_int(0);
    }
    if (needle.len == 0) {
        // One empty match before each character and one at the end.
        size_t n = self.is_str() ? utf8_charlen(r.start, r.len()) : r.len();
        // "abc".count("") is 4: three characters plus the end. For a str the characters are
        // counted rather than the bytes, so a two-byte character adds one.
        return ky_obj_new_small_int((ky_int_t)(n + 1));
    }
    // Matches do not overlap. A needle of text starts with a lead byte, so
    // searching byte by byte finds only matches at character starts.
    size_t n = 0;
    for (const uint8_t *s = r.start;;) {
        s = find_subbytes(s, (size_t)(r.end - s), needle.data, needle.len, 1);
        if (s == nullptr) {
            break;
        }
        n++;
        // Steps past the whole match, which is what keeps matches from overlapping: "aaaa" holds
        // "aa" twice, at 0 and 2, not three times. The position can reach r.end exactly, leaving a
        // zero length for the last search.
        s += needle.len;
    }
    return ky_obj_new_small_int((ky_int_t)n);
}

ky_obj_t str_startswith_endswith(size_t n_args, const ky_obj_t *args, bool at_end) {
    // Shared body of startswith and endswith. The prefix or suffix is compared against the edge of
    // the selected range, not of the whole text.
    self_t self(args[0]);
    range_t r = get_range(self, n_args, args, 2);
    if (r.empty_inverted()) {
        return ky_const_false;
    }
    // A single argument is treated as an array of one candidate, so one loop serves both forms.
    // The const_cast only matches the pointer type ky_obj_get_array fills in; nothing is written
    // through it.
    size_t n = 1;
    ky_obj_t *candidates = const_cast<ky_obj_t *>(&args[1]);
    if (ky_obj_is_type(args[1], &ky_type_tuple)) {
        ky_obj_get_array(args[1], &n, &candidates);
    }
    for (size_t i = 0; i < n; i++) {
        // Each candidate's type is checked when its turn comes, so a match returns before later
        // tuple items are looked at. An empty tuple gives false.
        arg_t c(self, candidates[i]);
        // Must come before the comparison: a longer candidate would make r.end - c.len point
        // before the range, or make memcmp read past its end. An empty candidate passes and
        // matches.
        if (c.len > r.len()) {
            continue;
        }
        const uint8_t *at = at_end ? r.end - c.len : r.start;
        if (memcmp(at, c.data, c.len) == 0) {
            return ky_const_true;
        }
    }
    return ky_const_false;
}

ky_obj_t str_startswith(size_t n_args, const ky_obj_t *args) {
    return str_startswith_endswith(n_args, args, false);
}
ky_obj_t str_endswith(size_t n_args, const ky_obj_t *args) {
    return str_startswith_endswith(n_args, args, true);
}

// ---------------------------------------------------------------------------
// Splitting and joining

ky_obj_t str_split(size_t n_args, const ky_obj_t *args) {
    // A negative limit means no limit. Otherwise it is the largest number of cuts, so the list has
    // at most limit + 1 items.
    self_t self(args[0]);
    ky_int_t limit = -1;
    if (n_args > 2) {
        limit = ky_obj_get_int(args[2]);
    }
    ky_obj_t result = ky_obj_new_list(0, nullptr);
    const uint8_t *s = self.data;
    const uint8_t *end = self.end();
    ky_int_t splits = 0;
    if (n_args < 2 || args[1] == ky_const_none) {
        // Runs of white space separate the items; leading white space is
        // skipped and the rest after the last split is kept as it is.
        auto skip_space = [&] {
            while (s < end && unichar_isspace(*s)) {
                ++s;
            }
        };
        // Leading space is dropped before the first item, so text that is empty or all white space
        // gives an empty list, unlike the separator form below, which gives a list of one item.
        skip_space();
        while (s < end) {
            // Checked before the next item is cut, so the remainder goes in whole, inner and
            // trailing space included. " a b  c " with limit 1 gives "a" and then "b  c ".
            if (limit >= 0 && splits == limit) {
                ky_obj_list_append(result, self.sub(s, end));
                break;
            }
            const uint8_t *t = s;
            while (t < end && !unichar_isspace(*t)) {
                ++t;
            }
            ky_obj_list_append(result, self.sub(s, t));
            splits++;
            s = t;
            skip_space();
        }
        return result;
    }
    arg_t sep(self, args[1]);
    if (sep.len == 0) {
        raise_empty_separator();
    }
    for (;;) {
        const uint8_t *p = nullptr;
        // Once the limit is used up, p stays null and the rest of the text becomes the last item.
        // A limit of 0 thus returns the whole text as one item.
        if (limit < 0 || splits < limit) {
            p = find_subbytes(s, (size_t)(end - s), sep.data, sep.len, 1);
        }
        if (p == nullptr) {
            ky_obj_list_append(result, self.sub(s, end));
            break;
        }
        // Adjacent separators give empty items: "a,,b" split at "," is "a", "", "b". A trailing
        // separator leaves s at end, and the next pass appends an empty last item.
        ky_obj_list_append(result, self.sub(s, p));
        splits++;
        s = p + sep.len;
    }
    return result;
}

ky_obj_t str_rsplit(size_t n_args, const ky_obj_t *args) {
    // The direction matters only when a limit stops the splitting early, so calls without a limit,
    // or with a negative one, go to the forward version.
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    ky_int_t limit = ky_obj_get_int(args[2]);
    if (limit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == ky_const_none) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("rsplit(None,n)"));
    }
    self_t self(args[0]);
    arg_t sep(self, args[1]);
    if (sep.len == 0) {
        raise_empty_separator();
    }
    // Collect the pieces from the right, then put them in order.
    ky_obj_t result = ky_obj_new_list(0, nullptr);
    const uint8_t *end = self.end();
    for (ky_int_t splits = 0;; splits++) {
        const uint8_t *p = nullptr;
        if (splits < limit) {
            // Searches backwards in the part not yet split off. For "a,b,c" with limit 1 it finds
            // the second comma, appends "c", and the next pass appends "a,b" as the final piece.
            p = find_subbytes(self.data, (size_t)(end - self.data), sep.data, sep.len, -1);
        }
        if (p == nullptr) {
            ky_obj_list_append(result, self.sub(self.data, end));
            break;
        }
        ky_obj_list_append(result, self.sub(p + sep.len, end));
        end = p;
    }
    ky_obj_list_t *list = ky_obj_to_ptr<ky_obj_list_t>(result);
    // Swaps from both ends inward to restore left-to-right order. The loop above always appends a
    // final piece, so len is at least 1 and len - 1 cannot wrap.
    for (size_t i = 0, j = list->len - 1; i < j; i++, j--) {
        ky_obj_t t = list->items[i];
        list->items[i] = list->items[j];
        list->items[j] = t;
    }
    return result;
}

ky_obj_t str_splitlines(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    static const ky_arg_t allowed[] = {
        {KY_QSTR_keepends, KY_ARG_BOOL, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    // Self is left out of the parsed arguments. The function object demands at least one argument,
    // so n_args - 1 cannot wrap.
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    bool keepends = vals[0].u_bool;
    self_t self(args[0]);
    ky_obj_t result = ky_obj_new_list(0, nullptr);
    const uint8_t *end = self.end();
    // The loop ends as soon as s reaches end, so a terminator at the very end adds no empty last
    // line: "a\nb\n" gives two items. Empty text gives an empty list.
    for (const uint8_t *s = self.data; s < end;) {
        const uint8_t *t = s;
        while (t < end && *t != '\n' && *t != '\r') {
            ++t;
        }
        if (t == end) {
            ky_obj_list_append(result, self.sub(s, end));
            break;
        }
        // A carriage return followed by a newline is one terminator of two bytes. The bounds test
        // comes before t[1] is read, in case the text ends in a carriage return.
        size_t term = (*t == '\r' && t + 1 < end && t[1] == '\n') ? 2 : 1;
        ky_obj_list_append(result, self.sub(s, keepends ? t + term : t));
        s = t + term;
    }
    return result;
}

ky_obj_t str_join(ky_obj_t self_in, ky_obj_t arg) {
    self_t self(self_in);
    size_t n;
    ky_obj_t *items;
    // The items are gone through more than once, to measure and then to copy, and an iterator can
    // be consumed only once. Anything but a list or tuple is therefore collected into a list
    // first.
    if (!ky_obj_is_type(arg, &ky_type_list) && !ky_obj_is_type(arg, &ky_type_tuple)) {
        ky_obj_t list = ky_obj_new_list(0, nullptr);
        ky_obj_t iter = ky_getiter(arg, nullptr);
        for (ky_obj_t item; (item = ky_iternext(iter)) != KY_OBJ_NULL;) {
            ky_obj_list_append(list, item);
        }
        arg = list;
    }
    ky_obj_get_array(arg, &n, &items);

    // Check every item and measure the result first.
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        // A str joins only str items, while bytes and bytearray items may be mixed. The result
        // takes self's type, the separator's, whatever the items are.
        bool ok = self.is_str() ? ky_obj_is_str(items[i]) : ky_str_is_bytes_kind(ky_obj_get_type(items[i]));
        if (!ok) {
            ky_raise_TypeError(KY_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t len;
        ky_str_get_buffer_data(items[i], &len);
        total = checked_add(total, len);
        // Separators go between items, so n items need n - 1 of them and the first item adds none.
        // The copy loop below uses the same condition, which makes it fill exactly total bytes.
        if (i > 0) {
            total = checked_add(total, self.len);
        }
    }
    str_builder_t b;
    ky_str_builder_init(&b, self.type, total);
    char *out = b.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            memcpy(out, self.data, self.len);
            out += self.len;
        }
        size_t len;
        const uint8_t *data = ky_str_get_buffer_data(items[i], &len);
        memcpy(out, data, len);
        out += len;
    }
    // A long str made of pieces whose character counts are known to cost
    // nothing has its own count known.
    size_t n_chars = KY_STR_CHARS_UNKNOWN;
    if (self.is_str() && total > QSTR_MAX_LEN) {
        // With one item no separator is written, so its count is not needed. A total above
        // QSTR_MAX_LEN rules out n == 0, so n - 1 below cannot wrap. A two-character separator
        // between three items of 100 characters gives 2 * 2 + 300 = 304.
        n_chars = n > 1 ? ky_str_cheap_char_count(self.obj) : 0;
        if (n_chars != KY_STR_CHARS_UNKNOWN) {
            n_chars *= n - 1;
        }
        for (size_t i = 0; i < n && n_chars != KY_STR_CHARS_UNKNOWN; i++) {
            size_t c = ky_str_cheap_char_count(items[i]);
            // One item without a cheap count makes the whole count unknown, and the loop condition
            // then stops. Adding to the SIZE_MAX marker would wrap and yield a false count.
            n_chars = c == KY_STR_CHARS_UNKNOWN ? c : n_chars + c;
        }
    }
    return ky_str_builder_finish(&b, n_chars);
}

ky_obj_t str_partitioner(ky_obj_t self_in, ky_obj_t sep_in, int direction) {
    // Shared body of partition (direction 1, first separator) and rpartition (-1, last separator).
    // "a=b=c" gives "a", "=", "b=c" in the first case and "a=b", "=", "c" in the second.
    self_t self(self_in);
    arg_t sep(self, sep_in);
    if (sep.len == 0) {
        raise_empty_separator();
    }
    ky_obj_t parts[3];
    const uint8_t *p = find_subbytes(self.data, self.len, sep.data, sep.len, direction);
    if (p == nullptr) {
        parts[0] = parts[1] = parts[2] = self.empty();
        // Without a match the whole text goes at the end the search started from: first for
        // partition, last for rpartition. The other two parts stay empty.
        parts[direction > 0 ? 0 : 2] = self.same();
    } else {
        parts[0] = self.sub(self.data, p);
        // The separator itself serves as the middle part when it is of
        // self's (immutable) type; otherwise a copy of self's type.
        const ky_obj_type_t *sep_type = ky_obj_get_type(sep_in);
        if (sep_type == self.type && (self.is_str() || self.type == &ky_type_bytes)) {
            parts[1] = sep_in;
        } else {
            parts[1] = ky_str_new_of_type_trusted(self.type, sep.data, sep.len);
        }
        parts[2] = self.sub(p + sep.len, self.end());
    }
    return ky_obj_new_tuple(3, parts);
}

ky_obj_t str_partition(ky_obj_t self_in, ky_obj_t sep) {
    return str_partitioner(self_in, sep, 1);
}
ky_obj_t str_rpartition(ky_obj_t self_in, ky_obj_t sep) {
    return str_partitioner(self_in, sep, -1);
}

// ---------------------------------------------------------------------------
// Stripping, replacing, padding, case

// Whether the character (str) or byte at [p, q) is one of chars. For a str
// whole characters are compared, so stripping never cuts a multi-byte
// character apart.
bool strip_member(const self_t &self, const uint8_t *p, const uint8_t *q, const uint8_t *chars, size_t chars_len) {
    size_t n = (size_t)(q - p);
    if (n == 1) {
        // One byte can be looked up directly even when chars is UTF-8 text: a one-byte character
        // is ASCII, and ASCII values do not occur inside multi-byte sequences.
        return memchr(chars, *p, chars_len) != nullptr;
    }
    const uint8_t *chars_end = chars + chars_len;
    for (const uint8_t *c = chars; c < chars_end;) {
        const uint8_t *c_next = self.is_str() ? utf8_next_char(c, chars_end) : c + 1;
        if ((size_t)(c_next - c) == n && memcmp(c, p, n) == 0) {
            return true;
        }
        c = c_next;
    }
    return false;
}

// The values are bits, so STRIP_BOTH has both bits set and runs the left loop and then the right
// one.
enum strip_kind_t { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

ky_obj_t str_uni_strip(size_t n_args, const ky_obj_t *args, int kind) {
    self_t self(args[0]);
    const uint8_t *chars = (const uint8_t *)whitespace;
    // Leaves out the terminating NUL of the array, which would otherwise make NUL bytes count as
    // white space to strip.
    size_t chars_len = sizeof(whitespace) - 1;
    if (n_args > 1 && args[1] != ky_const_none) {
        arg_t a(self, args[1]);
        chars = a.data;
        chars_len = a.len;
    }
    const uint8_t *s = self.data;
    const uint8_t *e = self.end();
    if (kind & STRIP_LEFT) {
        while (s < e) {
            const uint8_t *n = self.next(s);
            if (!strip_member(self, s, n, chars, chars_len)) {
                break;
            }
            s = n;
        }
    }
    if (kind & STRIP_RIGHT) {
        // Stops at s, the position the left loop reached, so the two ends never cross. Text made
        // only of stripped characters ends with s == e.
        while (e > s) {
            const uint8_t *p = self.prev(e);
            if (!strip_member(self, p, e, chars, chars_len)) {
                break;
            }
            e = p;
        }
    }
    if (s == self.data && e == self.end()) {
        return self.same();
    }
    if (s == e) {
        return self.empty();
    }
    return self.sub(s, e);
}

ky_obj_t str_strip(size_t n_args, const ky_obj_t *args) {
    return str_uni_strip(n_args, args, STRIP_BOTH);
}
ky_obj_t str_lstrip(size_t n_args, const ky_obj_t *args) {
    return str_uni_strip(n_args, args, STRIP_LEFT);
}
ky_obj_t str_rstrip(size_t n_args, const ky_obj_t *args) {
    return str_uni_strip(n_args, args, STRIP_RIGHT);
}

ky_obj_t str_replace(size_t n_args, const ky_obj_t *args) {
    self_t self(args[0]);
    ky_int_t max = -1;
    if (n_args > 3) {
        // A negative maximum means replace all. Zero can be answered at once, since no replacement
        // is wanted.
        max = ky_obj_get_int(args[3]);
        if (max == 0) {
            return self.same();
        }
    }
    arg_t old(self, args[1]);
    arg_t repl(self, args[2]);
    // An old text longer than self cannot occur in it. Equal lengths go on, which matters for two
    // empty texts: "" with "" replaced by "x" gives "x".
    if (self.len < old.len) {
        return self.same();
    }
    const uint8_t *end = self.end();

    // First pass: count the replacements.
    size_t n = 0;
    if (old.len == 0) {
        // One insertion before every character (byte for bytes) and one at
        // the end.
        n = (self.is_str() ? utf8_charlen(self.data, self.len) : self.len) + 1;
        if (max >= 0 && (size_t)max < n) {
            n = (size_t)max;
        }
    } else {
        for (const uint8_t *s = self.data; max < 0 || n < (size_t)max; n++) {
            const uint8_t *p = find_subbytes(s, (size_t)(end - s), old.data, old.len, 1);
            if (p == nullptr) {
                break;
            }
            // Resumes after the match, so matches do not overlap. The build pass below steps the
            // same way and so finds the same n places again, which is why it uses its search
            // results without a null check.
            s = p + old.len;
        }
        if (n == 0) {
            return self.same();
        }
    }
    // Cannot overflow or exceed self.len, because the matches are separate pieces of self. Only
    // the added side can grow too large. "aXbX" with "X" replaced by "yy" has n = 2 and a total of
    // 4 - 2 + 4 = 6.
    size_t removed = n * old.len;
    size_t added;
    if (__builtin_mul_overflow(n, repl.len, &added)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t total = checked_add(self.len - removed, added);

    // Second pass: build.
    str_builder_t b;
    // The buffer is exactly total bytes long with no slack, so the loop and the final tail must
    // write what the first pass counted.
    ky_str_builder_init(&b, self.type, total);
    char *out = b.buf;
    auto put = [&out](const uint8_t *data, size_t len) {
        memcpy(out, data, len);
        out += len;
    };
    const uint8_t *s = self.data;
    for (size_t i = 0; i < n; i++) {
        if (old.len == 0) {
            put(repl.data, repl.len);
            // The last insertion can fall at the end of the text, with no character left to copy
            // after it. "ab" with "" replaced by "-" has n = 3 and comes out as "-a-b-", 5 bytes.
            if (s < end) {
                const uint8_t *next = self.next(s);
                put(s, (size_t)(next - s));
                s = next;
            }
        } else {
            const uint8_t *p = find_subbytes(s, (size_t)(end - s), old.data, old.len, 1);
            put(s, (size_t)(p - s));
            put(repl.data, repl.len);
            s = p + old.len;
        }
    }
    // Copies what follows the last replacement, including any matches beyond the maximum. After a
    // full set of empty matches nothing is left and it copies zero bytes.
    put(s, (size_t)(end - s));
    return ky_str_builder_finish(&b);
}

ky_obj_t str_center(ky_obj_t self_in, ky_obj_t width_in) {
    self_t self(self_in);
    ky_int_t width = ky_obj_get_int(width_in);
    // The sign test must come first, since a negative width cast to size_t would look enormous and
    // lead to a huge allocation.
    if (width <= 0 || self.len >= (size_t)width) {
        return self.same();
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)width);
    memset(vstr.buf, ' ', (size_t)width);
    // The buffer is already all spaces, so only the text's position has to be worked out. An odd
    // space goes to the right: "abc" with width 8 starts at (8 - 3) / 2 = 2, leaving 3 spaces
    // after it.
    memcpy(vstr.buf + ((size_t)width - self.len) / 2, self.data, self.len);
    return ky_obj_new_str_type_from_vstr(self.type, &vstr);
}

// lower() and upper(): only the ASCII letters change (the 26 bytes from
// first_letter on, by flipping the case bit), so a str keeps its character
// count.
template <uint8_t first_letter>
ky_obj_t str_caseconv(ky_obj_t self_in) {
    self_t self(self_in);
    str_builder_t b;
    ky_str_builder_init(&b, self.type, self.len);
    uint8_t *out = (uint8_t *)b.buf;
    const uint8_t *in = self.data;
    size_t n = self.len;
    size_t i = 0;
    // Four bytes at a time: bit 7 of each byte of m is set where the byte
    // is ASCII and its low seven bits lie in [first_letter,
    // first_letter + 26) (the additions cannot carry from byte to byte).
    constexpr uint32_t ones = 0x01010101u;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        // memcpy rather than a pointer cast, since neither buffer is known to be aligned for a
        // 32-bit read at this offset. Byte order does not matter, as each byte is handled alike
        // and independently.
        memcpy(&w, in + i, 4);
        uint32_t low7 = w & 0x7f7f7f7fu;
        // Adding 0x80 - first_letter carries into bit 7 exactly when the value reaches
        // first_letter. For 'A' (0x41) the addend is 0x3f: 0x41 gives 0x80, while 0x40 gives 0x7f.
        uint32_t at_least_first = low7 + (0x80u - first_letter) * ones;
        // The same test for the byte just after the last letter. For 'A' the addend is 0x25: 'Z'
        // (0x5a) gives 0x7f and stays in range, while '[' (0x5b) gives 0x80 and is excluded.
        uint32_t past_last = low7 + (0x80u - (first_letter + 26u)) * ones;
        // The ~w term drops bytes with their own bit 7 set, which low7 had hidden. Without it,
        // parts of multi-byte characters could be taken for letters and changed.
        uint32_t m = at_least_first & ~past_last & ~w & 0x80808080u;
        // Moves each marker from bit 7 (0x80) to bit 5 (0x20), the bit in which upper and lower
        // case ASCII letters differ. Unmarked bytes are XORed with zero.
        w ^= m >> 2;
        memcpy(out + i, &w, 4);
    }
    for (; i < n; i++) {
        uint8_t c = in[i];
        // Handles the last zero to three bytes. The unsigned cast makes one comparison check both
        // bounds, since a byte below first_letter wraps to a large value: for 'A', '@' gives 0xff.
        out[i] = (uint8_t)(c - first_letter) < 26 ? (uint8_t)(c ^ 0x20) : c;
    }
    // (Short text is counted when needed instead.)
    bool keep_count = self.is_str() && self.len > QSTR_MAX_LEN;
    // The count is taken from self, since the conversion changes no byte length and no character
    // boundary.
    return ky_str_builder_finish(&b, keep_count ? ky_str_cheap_char_count(self.obj) : KY_STR_CHARS_UNKNOWN);
}

ky_obj_t str_lower(ky_obj_t self_in) {
    return str_caseconv<'A'>(self_in);
}
ky_obj_t str_upper(ky_obj_t self_in) {
    return str_caseconv<'a'>(self_in);
}

// isspace, isalpha, isdigit: every byte in the class (false when empty).
ky_obj_t str_all_in_class(ky_obj_t self_in, bool (*test)(unichar)) {
    self_t self(self_in);
    // Needed because the loop below would not run for empty text and would fall through to true.
    if (self.len == 0) {
        return ky_const_false;
    }
    for (size_t i = 0; i < self.len; i++) {
        if (!test(self.data[i])) {
            return ky_const_false;
        }
    }
    return ky_const_true;
}

// isupper, islower: at least one letter and every letter of the case.
ky_obj_t str_letters_of_case(ky_obj_t self_in, bool (*test)(unichar)) {
    self_t self(self_in);
    bool any_letter = false;
    for (size_t i = 0; i < self.len; i++) {
        if (unichar_isalpha(self.data[i])) {
            // Non-letters are ignored, so "A1" is upper case but "Ab" is not. Text with no
            // letters, such as "12", ends with any_letter still false and gives false.
            if (!test(self.data[i])) {
                return ky_const_false;
            }
            any_letter = true;
        }
    }
    return ky_obj_new_bool(any_letter);
}

ky_obj_t str_isspace(ky_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
ky_obj_t str_isalpha(ky_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
ky_obj_t str_isdigit(ky_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
ky_obj_t str_isupper(ky_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_isupper);
}
ky_obj_t str_islower(ky_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_islower);
}

// ---------------------------------------------------------------------------
// Formatting, hex, encoding

ky_obj_t str_format(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    return ky_obj_str_format(n_args, args, kw_args);
}

ky_obj_t bytes_hex(size_t n_args, const ky_obj_t *args) {
    self_t self(args[0]);
    // Besides being a short cut, this keeps the length sum below valid: with a separator, an empty
    // input would compute 0 - 1 and wrap.
    if (self.len == 0) {
        return ky_obj_new_qstr(KY_QSTR_);
    }
    int sep = -1;
    if (n_args > 1) {
        size_t sep_len;
        const uint8_t *sep_data = ky_str_get_buffer_data(args[1], &sep_len);
        if (sep_len > 0) {
            // Only the first byte of the separator is used. An empty one leaves sep at -1, which
            // means no separator; a byte value is never negative, so the two cannot be confused.
            sep = sep_data[0];
        }
    }
    size_t total;
    if (__builtin_mul_overflow(self.len, sep >= 0 ? 3 : 2, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    if (sep >= 0) {
        // Each byte takes two digits and a separator, except the last, which has no separator
        // after it: 3 bytes need 3 * 3 - 1 = 8 characters.
        total -= 1;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < self.len; i++) {
        if (i > 0 && sep >= 0) {
            *out++ = (char)sep;
        }
        *out++ = "0123456789abcdef"[self.data[i] >> 4];
        *out++ = "0123456789abcdef"[self.data[i] & 0xf];
    }
    // A separator byte above 0x7F would not be text: the check rejects it.
    return ky_obj_new_str_from_vstr(&vstr);
}

ky_obj_t bytes_fromhex(ky_obj_t cls_in, ky_obj_t text_in) {
    // Called as a class method the first argument is the class.
    const ky_obj_type_t *type = ky_obj_is_type(cls_in, &ky_type_type) ? ky_obj_to_ptr<const ky_obj_type_t>(cls_in)
                                                                       : ky_obj_get_type(cls_in);
    size_t len;
    // Two digits make one byte, so len / 2 below is enough room for the result, and white space in
    // the text only makes it shorter.
    const uint8_t *s = (const uint8_t *)ky_obj_str_get_data(text_in, &len);
    const uint8_t *end = s + len;
    vstr_t vstr;
    vstr_init(&vstr, len / 2);
    while (s < end) {
        // White space is skipped only between pairs: "0a 0b" is accepted, but "0 a" fails the
        // digit test because its second character is a space.
        if (unichar_isspace(*s)) {
            ++s;
            continue;
        }
        if (end - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            // The buffer is released first because raising the error leaves this function, and
            // nothing after it would free the buffer.
            vstr_clear(&vstr);
            ky_raise_ValueError(KY_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (uint8_t)(unichar_xdigit_value(s[0]) << 4 | unichar_xdigit_value(s[1])));
        s += 2;
    }
    // A bytearray class gives a bytearray; any other type reaching here gives plain bytes.
    return ky_obj_new_str_type_from_vstr(type == &ky_type_bytearray ? type : &ky_type_bytes, &vstr);
}

// decode and encode are the str and bytes constructors, UTF-8 by default.
ky_obj_t convert_with_encoding(ky_make_new_fun_t make_new, const ky_obj_type_t *type, size_t n_args,
                               const ky_obj_t *args) {
    if (n_args == 1) {
        // The constructors take the object and then the encoding as positional arguments, so the
        // default is added as the second one. The 0 in both calls says there are no keyword
        // arguments.
        ky_obj_t call_args[2] = {args[0], ky_obj_new_qstr(KY_QSTR_utf_hyphen_8)};
        return make_new(type, 2, 0, call_args);
    }
    // An encoding was given, perhaps with a third argument, and args already has the layout the
    // constructor expects, with self as the object to convert.
    return make_new(type, n_args, 0, args);
}

ky_obj_t bytes_decode(size_t n_args, const ky_obj_t *args) {
    return convert_with_encoding(ky_obj_str_make_new, &ky_type_str, n_args, args);
}
ky_obj_t str_encode(size_t n_args, const ky_obj_t *args) {
    return convert_with_encoding(ky_obj_bytes_make_new, &ky_type_bytes, n_args, args);
}

}  // namespace

// In these definitions the numbers are the least and most arguments accepted, self included. The
// functions above index args on the strength of them: with a minimum of 2, args[1] can be read
// without a test.
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);
KY_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
// Wrapped as a class method so that the class arrives as the first argument, from which
// bytes_fromhex chooses the result type.
constinit const ky_obj_static_class_method_t bytes_fromhex_obj = {{&ky_type_classmethod}, KY_ROM_PTR(&bytes_fromhex_fun_obj)};
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
KY_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);
KY_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
KY_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
KY_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
KY_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
KY_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);
KY_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
KY_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
KY_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
KY_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
KY_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
KY_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
KY_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

// The order of the entries matters: the dicts below are ranges of positions in this table.
// Array-only mutators come first, then the byte-only methods, then the shared ones, and last the
// str-only encode. Moving, adding or removing an entry means adjusting the ranges, since their
// static_assert checks only the table's bounds, not which methods fall inside.
constinit const ky_rom_map_elem_t ky_array_bytes_str_methods_table[KY_STR_METHODS_TABLE_LEN] = {
    {KY_ROM_QSTR(KY_QSTR_append), KY_ROM_PTR(&ky_obj_array_append_obj)},
    {KY_ROM_QSTR(KY_QSTR_extend), KY_ROM_PTR(&ky_obj_array_extend_obj)},
    {KY_ROM_QSTR(KY_QSTR_hex), KY_ROM_PTR(&bytes_hex_obj)},
    {KY_ROM_QSTR(KY_QSTR_fromhex), KY_ROM_PTR(&bytes_fromhex_obj)},
    {KY_ROM_QSTR(KY_QSTR_decode), KY_ROM_PTR(&bytes_decode_obj)},
    {KY_ROM_QSTR(KY_QSTR_find), KY_ROM_PTR(&str_find_obj)},
    {KY_ROM_QSTR(KY_QSTR_rfind), KY_ROM_PTR(&str_rfind_obj)},
    {KY_ROM_QSTR(KY_QSTR_index), KY_ROM_PTR(&str_index_obj)},
    {KY_ROM_QSTR(KY_QSTR_rindex), KY_ROM_PTR(&str_rindex_obj)},
    {KY_ROM_QSTR(KY_QSTR_join), KY_ROM_PTR(&str_join_obj)},
    {KY_ROM_QSTR(KY_QSTR_split), KY_ROM_PTR(&str_split_obj)},
    {KY_ROM_QSTR(KY_QSTR_splitlines), KY_ROM_PTR(&str_splitlines_obj)},
    {KY_ROM_QSTR(KY_QSTR_rsplit), KY_ROM_PTR(&str_rsplit_obj)},
    {KY_ROM_QSTR(KY_QSTR_startswith), KY_ROM_PTR(&str_startswith_obj)},
    {KY_ROM_QSTR(KY_QSTR_endswith), KY_ROM_PTR(&str_endswith_obj)},
    {KY_ROM_QSTR(KY_QSTR_strip), KY_ROM_PTR(&str_strip_obj)},
    {KY_ROM_QSTR(KY_QSTR_lstrip), KY_ROM_PTR(&str_lstrip_obj)},
    {KY_ROM_QSTR(KY_QSTR_rstrip), KY_ROM_PTR(&str_rstrip_obj)},
    {KY_ROM_QSTR(KY_QSTR_format), KY_ROM_PTR(&str_format_obj)},
    {KY_ROM_QSTR(KY_QSTR_replace), KY_ROM_PTR(&str_replace_obj)},
    {KY_ROM_QSTR(KY_QSTR_count), KY_ROM_PTR(&str_count_obj)},
    {KY_ROM_QSTR(KY_QSTR_partition), KY_ROM_PTR(&str_partition_obj)},
    {KY_ROM_QSTR(KY_QSTR_rpartition), KY_ROM_PTR(&str_rpartition_obj)},
    {KY_ROM_QSTR(KY_QSTR_center), KY_ROM_PTR(&str_center_obj)},
    {KY_ROM_QSTR(KY_QSTR_lower), KY_ROM_PTR(&str_lower_obj)},
    {KY_ROM_QSTR(KY_QSTR_upper), KY_ROM_PTR(&str_upper_obj)},
    {KY_ROM_QSTR(KY_QSTR_isspace), KY_ROM_PTR(&str_isspace_obj)},
    {KY_ROM_QSTR(KY_QSTR_isalpha), KY_ROM_PTR(&str_isalpha_obj)},
    {KY_ROM_QSTR(KY_QSTR_isdigit), KY_ROM_PTR(&str_isdigit_obj)},
    {KY_ROM_QSTR(KY_QSTR_isupper), KY_ROM_PTR(&str_isupper_obj)},
    {KY_ROM_QSTR(KY_QSTR_islower), KY_ROM_PTR(&str_islower_obj)},
    {KY_ROM_QSTR(KY_QSTR_encode), KY_ROM_PTR(&str_encode_obj)},
};

// A read-only dict over entries [first, first + count) of the shared table.
#define STR_METHODS_WINDOW(dict_name, first, count) \
    static_assert((first) + (count) <= KY_STR_METHODS_TABLE_LEN); \
    constinit const ky_obj_dict_t dict_name = { \
        {&ky_type_dict}, {1, 1, 1, (count), (count), (ky_map_elem_t *)(ky_array_bytes_str_methods_table + (first))} \
    }

// Just append and extend, at positions 0 and 1.
STR_METHODS_WINDOW(ky_obj_array_locals_dict, 0, 2);
// Positions 0 to 30: everything except encode, which is at 31.
STR_METHODS_WINDOW(ky_obj_bytearray_locals_dict, 0, 31);
// Positions 2 to 30: starts after append and extend, because bytes cannot be changed, and stops
// before encode.
STR_METHODS_WINDOW(ky_obj_bytes_locals_dict, 2, 29);
// Positions 5 to 31: starts at find, after hex, fromhex and decode, and runs through to encode.
STR_METHODS_WINDOW(ky_obj_str_locals_dict, 5, 27);
