// The sizes a benchmark runs (from its command line, else its own), and the table of the
// program's own output: a header line, then a line a row as each is measured, the columns a
// blank apart, the first left-aligned and the others right-aligned to their widths.
//   bench::Table t({{"objects", 10}, {"records", 9}, {"wrap ms", 10}, {"note", 0}});
//   t.row(n, r.records, r.wrapMs, "yes");    integers as they are, reals with `decimals`
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {

// The arguments as whole numbers, or `otherwise` when there are none.
inline std::vector<int> Sizes(int argc, char** argv, std::vector<int> otherwise) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    return sizes.empty() ? otherwise : sizes;
}

struct Column {
    const char* name;
    int width;         // 0: as wide as what it holds
    int decimals = 1;  // of a real
};

class Table {
public:
    // Prints the header.
    explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            std::printf("%s%*s", i ? " " : "", width(i), columns_[i].name);
        std::printf("\n");
    }

    // One cell a column, in their order.
    template <class... Cells>
    void row(const Cells&... cells) {
        std::size_t i = 0;
        (cell(i++, cells), ...);
        std::printf("\n");
    }

private:
    // printf takes a negative width as left-aligned.
    int width(std::size_t i) const { return i == 0 ? -columns_[i].width : columns_[i].width; }

    template <class T>
    void cell(std::size_t i, const T& v) {
        if (i >= columns_.size()) return;
        const char* gap = i ? " " : "";
        if constexpr (std::is_floating_point_v<T>)
            std::printf("%s%*.*f", gap, width(i), columns_[i].decimals, static_cast<double>(v));
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
            std::printf("%s%*lld", gap, width(i), static_cast<long long>(v));
        else if constexpr (std::is_integral_v<T>)
            std::printf("%s%*llu", gap, width(i), static_cast<unsigned long long>(v));
        else
            std::printf("%s%*s", gap, width(i), static_cast<const char*>(v));
    }

    std::vector<Column> columns_;
};

}  // namespace bench
