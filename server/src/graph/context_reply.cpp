/*
 * Holds a context reply as two lists of blocks. Each block is the comma-joined JSON of its
 * records, with an Item per record locating its id and ends, plus an optional compressed piece.
 * append fills the last block. put and remove copy one block's records out, edit them and rewrite
 * it: the block splits when it grows past twice kBlockBytes and is erased when empty.
 * for_each_part yields head, node blocks, middle, edge blocks and tail in output order, with
 * commas between blocks. text_parts, packed, gzip_parts and memory build on it. pack compresses
 * only blocks whose piece was reset.
 */
#include "graph/context_reply.h"

#include <thread>

namespace tsm::graph {

namespace {

// Large enough that a view of thousands of records is a few hundred parts, small enough that
// compressing one again takes well under a millisecond.
constexpr size_t kBlockBytes = 64 << 10;

// Fixed texts between the lists, compressed once.
struct Constant {
    ContextReply::Part text;
    std::shared_ptr<const DeflatedPiece> packed;
};

Constant make_constant(const char* text) {
    // If compression fails, `packed` stays null, and packed() then reports the whole reply as
    // uncompressed.
    Constant c{std::make_shared<const std::string>(text), nullptr};
    if (auto piece = deflate_piece(*c.text); piece.ok())
        c.packed = std::make_shared<const DeflatedPiece>(std::move(*piece));
    return c;
}

const Constant& head() {
    // These function-local statics are built once, on first use, and shared by every reply.
    static const Constant c = make_constant("{\"nodes\":[");
    return c;
}
const Constant& middle() {
    static const Constant c = make_constant("],\"edges\":[");
    return c;
}
const Constant& comma() {
    static const Constant c = make_constant(",");
    return c;
}

// Where `value` stands as a whole JSON string in `text`.
size_t find_quoted(std::string_view text, std::string_view value) {
    // A match counts only when a quote sits right before and right after it. For id ab in
    // {"id":"xab","k":"ab"}, the match inside xab is skipped and the second one is returned.
    for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1))
        if (at > 0 && text[at - 1] == '"' && at + value.size() < text.size() &&
            text[at + value.size()] == '"')
            return at;
    return std::string_view::npos;
}

} // namespace

ContextReply::Item ContextReply::Item::of(const Record& record) {
    Item item;
    // `extra` starts with the key, so key() reads its first key_size bytes; values not found in
    // the text are appended after it.
    item.extra = record.key;
    item.key_size = static_cast<uint32_t>(record.key.size());
    const std::string* values[] = {&record.id, &record.from, &record.to};
    for (int f = kId; f <= kTo; ++f) {
        const std::string& value = *values[f];
        // An empty value takes offset 0 and length 0, which reads as an empty view of the text.
        size_t at = value.empty() ? 0 : find_quoted(record.text, value);
        // npos, and any offset that needs the top bit, cannot be stored beside kInExtra, so that
        // value is copied into `extra`.
        if (at < kInExtra) {
            item.at[f] = static_cast<uint32_t>(at);
        } else {
            item.at[f] = kInExtra | static_cast<uint32_t>(item.extra.size());
            item.extra += value;
        }
        item.length[f] = static_cast<uint32_t>(value.size());
    }
    return item;
}

std::string_view ContextReply::Item::get(Field field, std::string_view text) const {
    // The top bit selects `extra` over the record's text; the remaining bits are the offset.
    if (at[field] & kInExtra)
        return std::string_view(extra).substr(at[field] & ~kInExtra, length[field]);
    return text.substr(at[field], length[field]);
}

std::optional<ContextReply::Place> ContextReply::find(List list, std::string_view id) const {
    const auto& all = blocks(list);
    // Linear scan over every item of every block, comparing ids.
    for (size_t b = 0; b < all.size(); ++b)
        for (size_t i = 0; i < all[b].items.size(); ++i)
            if (all[b].items[i].get(Item::kId, text_in(all[b], all[b].items[i])) == id)
                return Place{b, i};
    return std::nullopt;
}

std::vector<std::pair<ContextReply::Item, std::string>>
ContextReply::open(const Block& block) const {
    std::vector<std::pair<Item, std::string>> records;
    // The texts are copied out so the block can be written anew without altering text parts
    // already handed out. The extra slot leaves room for put's insert.
    records.reserve(block.items.size() + 1);
    for (const auto& item : block.items)
        records.emplace_back(item, block.text->substr(item.begin, item.size));
    return records;
}

void ContextReply::rewrite(List list, size_t index,
                           std::vector<std::pair<Item, std::string>> records) {
    auto& all = blocks(list);
    // An emptied block is erased, so rewrite never leaves an empty block in the list.
    if (records.empty()) {
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    auto write = [](std::vector<std::pair<Item, std::string>>::iterator from,
                    std::vector<std::pair<Item, std::string>>::iterator to) {
        Block block;
        auto text = std::make_shared<std::string>();
        for (auto it = from; it != to; ++it) {
            if (!text->empty())
                *text += ',';
            // Offsets are recomputed, because every record after a changed one shifts.
            it->first.begin = text->size();
            it->first.size = it->second.size();
            *text += it->second;
            block.items.push_back(std::move(it->first));
        }
        block.text = std::move(text);
        return block;
    };
    size_t bytes = 0;
    // Each text counts one extra byte for its separating comma.
    for (const auto& r : records)
        bytes += r.second.size() + 1;
    // A block stays whole up to 2 * kBlockBytes, 131072 bytes. Above that, with two or more
    // records, it splits at the middle record count, not by bytes, and the second half goes right
    // after it.
    if (bytes <= 2 * kBlockBytes || records.size() < 2) {
        all[index] = write(records.begin(), records.end());
        return;
    }
    auto middle = records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2);
    Block second = write(middle, records.end());
    all[index] = write(records.begin(), middle);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(second));
}

void ContextReply::append(List list, Record record) {
    auto& all = blocks(list);
    // A new block starts only once the last one has reached kBlockBytes, so a block may run one
    // record past that size.
    if (all.empty() || all.back().text->size() >= kBlockBytes) {
        all.emplace_back();
        all.back().text = std::make_shared<const std::string>();
    }
    Block& block = all.back();
    // Still being written, so nobody holds this text yet; extended in place.
    auto text = std::const_pointer_cast<std::string>(block.text);
    // The count is 2 when only the block and `text` hold the string. Anything more means a
    // handed-out part shares it, so the text is copied before being extended.
    if (block.text.use_count() > 2)
        text = std::make_shared<std::string>(*block.text);
    if (!text->empty())
        *text += ',';
    Item item = Item::of(record);
    item.begin = text->size();
    item.size = record.text.size();
    *text += record.text;
    block.items.push_back(std::move(item));
    block.text = std::move(text);
    // Cleared so the next pack compresses this block again.
    block.packed.reset();
}

void ContextReply::put(List list, Record record) {
    auto& all = blocks(list);
    if (auto at = find(list, record.id)) {
        Item& old = all[at->block].items[at->item];
        // Edges, and nodes whose key is unchanged, are replaced in their slot. A node whose key
        // changed is removed and inserted again at its new position.
        if (list == List::Edges || old.key() == record.key) {
            auto records = open(all[at->block]);
            Item item = Item::of(record);
            records[at->item] = {std::move(item), std::move(record.text)};
            rewrite(list, at->block, std::move(records));
            return;
        }
        remove(list, record.id);
    }
    // Edge order carries no meaning, so edges always go to the end.
    if (list == List::Edges || all.empty()) {
        append(list, std::move(record));
        return;
    }
    // The first record that sorts after this one; at the end when none does.
    auto after = [&](const Item& item, std::string_view text) {
        return item.key() > record.key ||
               (item.key() == record.key && item.get(Item::kId, text) > record.id);
    };
    size_t b = 0;
    // Picks the first block whose last record sorts after the new one, or else the last block.
    // With blocks ending at keys b and d, a record keyed c lands in the second block.
    while (b + 1 < all.size() && !after(all[b].items.back(), text_in(all[b], all[b].items.back())))
        ++b;
    auto records = open(all[b]);
    size_t i = 0;
    // Inserted before the first record that sorts after it, so equal keys are ordered by id.
    while (i < records.size() && !after(records[i].first, records[i].second))
        ++i;
    Item item = Item::of(record);
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(i),
                   {std::move(item), std::move(record.text)});
    rewrite(list, b, std::move(records));
}

bool ContextReply::remove(List list, std::string_view id) {
    auto at = find(list, id);
    if (!at)
        return false;
    auto records = open(blocks(list)[at->block]);
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(at->item));
    rewrite(list, at->block, std::move(records));
    return true;
}

bool ContextReply::contains(List list, std::string_view id) const {
    return find(list, id).has_value();
}

std::optional<std::string> ContextReply::text_of(List list, std::string_view id) const {
    auto at = find(list, id);
    if (!at)
        return std::nullopt;
    const Block& block = blocks(list)[at->block];
    const Item& item = block.items[at->item];
    return block.text->substr(item.begin, item.size);
}

size_t ContextReply::count(List list) const {
    size_t n = 0;
    for (const auto& block : blocks(list))
        n += block.items.size();
    return n;
}

std::vector<std::string> ContextReply::edges_at(std::string_view node_id) const {
    std::vector<std::string> found;
    for (const auto& block : m_edges)
        for (const auto& item : block.items) {
            auto text = text_in(block, item);
            if (item.get(Item::kFrom, text) == node_id || item.get(Item::kTo, text) == node_id)
                found.emplace_back(item.get(Item::kId, text));
        }
    return found;
}

std::vector<std::string> ContextReply::ids(List list) const {
    std::vector<std::string> all;
    for (const auto& block : blocks(list))
        for (const auto& item : block.items)
            all.emplace_back(item.get(Item::kId, text_in(block, item)));
    return all;
}

void ContextReply::set_tail(std::string tail) {
    // An unchanged tail keeps its compressed piece; a new one gets a new string, so tail parts
    // already handed out stay as they were.
    if (tail == *m_tail)
        return;
    m_tail = std::make_shared<const std::string>(std::move(tail));
    m_tail_packed.reset();
}

// Calls `each(text, packed)` for every part in order; `packed` is null while not compressed.
template <typename Each> void ContextReply::for_each_part(Each each) const {
    each(head().text, head().packed);
    for (const auto* list : {&m_nodes, &m_edges}) {
        // The middle text precedes the edge list even when that list is empty. Within a block the
        // commas are already in its text, so commas are only added between blocks.
        if (list == &m_edges)
            each(middle().text, middle().packed);
        for (size_t b = 0; b < list->size(); ++b) {
            if (b > 0)
                each(comma().text, comma().packed);
            each((*list)[b].text, (*list)[b].packed);
        }
    }
    each(m_tail, m_tail_packed);
}

std::vector<ContextReply::Part> ContextReply::text_parts() const {
    std::vector<Part> parts;
    for_each_part([&](const Part& text, const auto&) { parts.push_back(text); });
    return parts;
}

bool ContextReply::packed() const {
    bool all = true;
    // True only when every part has a piece, including the shared constants and the tail.
    for_each_part([&](const Part&, const auto& packed) { all = all && packed; });
    return all;
}

Status ContextReply::pack() {
    std::vector<std::pair<const Part*, std::shared_ptr<const DeflatedPiece>*>> todo;
    size_t bytes = 0;
    for (auto* list : {&m_nodes, &m_edges})
        for (auto& block : *list)
            if (!block.packed) {
                todo.emplace_back(&block.text, &block.packed);
                bytes += block.text->size();
            }
    if (!m_tail_packed)
        todo.emplace_back(&m_tail, &m_tail_packed);
    // Each index writes only its own block's or the tail's piece, so the two halves touch separate
    // fields.
    auto run = [&](size_t begin, size_t end) -> Status {
        for (size_t i = begin; i < end; ++i) {
            auto piece = TRY(deflate_piece(**todo[i].first));
            *todo[i].second = std::make_shared<const DeflatedPiece>(std::move(piece));
        }
        return {};
    };
    // A whole reply (megabytes) is compressed on two threads; a few changed blocks on this one.
    if (bytes < 4 * kBlockBytes)
        return run(0, todo.size());
    size_t half = todo.size() / 2;
    Status other;
    std::thread helper([&] { other = run(half, todo.size()); });
    Status mine = run(0, half);
    helper.join();
    // The helper is joined before either status is read; this thread's error is reported first.
    TRY(std::move(mine));
    return other;
}

std::vector<ContextReply::Part> ContextReply::gzip_parts() const {
    static const auto header = std::make_shared<const std::string>(gzip_header());
    std::vector<Part> parts{header};
    std::vector<const DeflatedPiece*> pieces;
    // Every piece is dereferenced, so every part must already be packed.
    for_each_part([&](const Part&, const std::shared_ptr<const DeflatedPiece>& packed) {
        pieces.push_back(packed.get());
        // Shares the piece's ownership: the part lives as long as someone sends it.
        parts.emplace_back(packed, &packed->data);
    });
    // gzip_end receives the pieces in output order to write the member's end.
    parts.push_back(std::make_shared<const std::string>(gzip_end(pieces)));
    return parts;
}

size_t ContextReply::memory() const {
    size_t n = 0;
    for_each_part([&](const Part& text, const std::shared_ptr<const DeflatedPiece>& packed) {
        // Counts the shared constants' bytes as well, for each reply.
        n += text->size() + (packed ? packed->data.size() : 0);
    });
    for (const auto* list : {&m_nodes, &m_edges})
        for (const auto& block : *list)
            for (const auto& item : block.items)
                n += sizeof(Item) + item.extra.capacity();
    return n;
}

} // namespace tsm::graph
