#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gzip.h"
#include "core/result.h"

namespace tsm::graph {

// A view's context reply kept in blocks of records, so that a change to a few records writes and
// compresses again only the blocks that hold them. The reply is
//   {"nodes":[…],"edges":[…]<tail>
// where the tail (sections, truncation, the view) is small and written whole each time.
// Not safe for concurrent use; the parts it hands out stay valid and unchanged after it changes.
class ContextReply {
  public:
    enum class List { Nodes, Edges };
    struct Record {
        std::string id;
        std::string key;      // nodes: their place in the list, compared with the id after it
        std::string from, to; // edges: their ends
        std::string text;     // the record's JSON
    };
    using Part = std::shared_ptr<const std::string>;

    // Adds a record at the end of its list (while the reply is first written, in order).
    void append(List list, Record record);
    // Replaces the record with the same id or adds it: nodes at their place by key and id,
    // edges at the end.
    void put(List list, Record record);
    // False when there was no such record.
    bool remove(List list, std::string_view id);
    bool contains(List list, std::string_view id) const;
    // The stored text of a record, when there is one.
    std::optional<std::string> text_of(List list, std::string_view id) const;
    size_t count(List list) const;
    // Ids of the edges with `node_id` at one end.
    std::vector<std::string> edges_at(std::string_view node_id) const;
    std::vector<std::string> ids(List list) const;

    const std::string& tail() const { return *m_tail; }
    void set_tail(std::string tail);

    // The reply as text, in parts.
    std::vector<Part> text_parts() const;
    // Compresses what changed since the last call, on two threads when there is much of it.
    Status pack();
    bool packed() const;
    // The reply as one gzip member, in parts; only after `pack`.
    std::vector<Part> gzip_parts() const;
    // Bytes held (texts and their compressed forms).
    size_t memory() const;

  private:
    // A record's place in its block, and where its id and an edge's ends are: in its text, which
    // holds them as written, or (rarely, when it does not) in `extra`, after a node's key.
    struct Item {
        enum Field { kId, kFrom, kTo };
        static constexpr uint32_t kInExtra = 1u << 31;

        size_t begin = 0, size = 0; // the record's text in its block
        uint32_t at[3] = {};        // within the record's text, or kInExtra | within `extra`
        uint32_t length[3] = {};
        uint32_t key_size = 0;
        std::string extra;

        static Item of(const Record& record);
        // `text`: the record's own.
        std::string_view get(Field field, std::string_view text) const;
        std::string_view key() const { return std::string_view(extra).substr(0, key_size); }
    };
    struct Block {
        std::vector<Item> items;
        Part text; // the items' texts joined by commas
        std::shared_ptr<const DeflatedPiece> packed;
    };
    struct Place {
        size_t block, item;
    };
    std::vector<Block>& blocks(List list) { return list == List::Nodes ? m_nodes : m_edges; }
    const std::vector<Block>& blocks(List list) const {
        return list == List::Nodes ? m_nodes : m_edges;
    }
    std::optional<Place> find(List list, std::string_view id) const;
    // Writes a block again from its items' texts; splits it when it grew large, drops it when
    // it is empty.
    void rewrite(List list, size_t block, std::vector<std::pair<Item, std::string>> records);
    std::vector<std::pair<Item, std::string>> open(const Block& block) const;
    static std::string_view text_in(const Block& block, const Item& item) {
        return std::string_view(*block.text).substr(item.begin, item.size);
    }
    template <typename Each> void for_each_part(Each each) const;

    std::vector<Block> m_nodes, m_edges;
    Part m_tail = std::make_shared<const std::string>("]}");
    std::shared_ptr<const DeflatedPiece> m_tail_packed;
};

} // namespace tsm::graph
