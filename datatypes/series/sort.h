// Record sorting: two generic sorts of fixed-width records in one contiguous buffer, which
// know nothing of values. They move records of a given byte width and ask a comparison
// routine about two record addresses.
//
//   sort::quick   unstable; checks first whether the records are already in order (or in
//                 strictly reverse order), then runs a three-way-partition quicksort whose
//                 runs of equal records are gathered in one step; ranges of at most 7
//                 records finish by insertion, and a recursion that goes too deep finishes
//                 its range with a heap sort, so the sort stays within n log n comparisons.
//   sort::merge   stable natural merge sort by the Powersort rule: runs are found (strictly
//                 descending ones reversed), short runs extended to 24 records by insertion,
//                 and merged with a buffer of at most half the records.
//
// Contract of the comparison routine: negative when a sorts before b, 0 when equal, positive
// when after. Both sorts stay inside the buffer and end whatever the routine answers (an
// inconsistent routine gives some order, never a crash or a lost record). The routine may
// throw (a Zel error, or a break or throw converted to an exception); the exception passes
// through, and the buffer may then hold a partial merge in which records are lost or doubled:
// a caller whose routine can fail sorts a copy of its records and writes them back only when
// the sort returned.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel::sort {

using CompareFn = int32_t (*)(const void* a, const void* b, void* context);

// `sort/quick`: unstable sort of n records of width bytes at base.
void quick(void* base, size_t n, size_t width, CompareFn compare, void* context);
// `sort/merge`: stable sort. Raises script/too-long when the temporary buffer's size
// overflows and internal/no-memory when it cannot be allocated.
void merge(void* base, size_t n, size_t width, CompareFn compare, void* context);
// `sort/swap-records`: exchanges two records of width bytes.
void swap_records(void* a, void* b, size_t width);

// Records of a sort by two integer keys: the keys a comparison reads of a record (the
// first on the left of the operator, the second on the right) and the number of the
// record they were read from.
struct KeyedRecord {
    int32_t first;
    int32_t second;
    uint32_t index;
    uint32_t spare;
};
// How two keyed records compare, as a comparison of two records' fields does: with reverse
// the records are exchanged first; the left operand is the first key of record `left` (0 or
// 1), the right operand the second key of record `right`; a true answer sorts the first
// record before the second (-1), a false one after it (1), never equal.
struct KeyedOrder {
    enum Op : uint8_t { LESSER, GREATER, LESSER_OR_EQUAL, GREATER_OR_EQUAL };
    uint8_t left = 0, right = 1;
    Op op = LESSER;
    bool reverse = false;
};
// sort::quick and sort::merge of keyed records compared by the order given: the same steps,
// the same answers and so the same moves as those sorts given a routine that answers alike.
void quick_keyed(KeyedRecord* records, size_t n, const KeyedOrder& order);
void merge_keyed(KeyedRecord* records, size_t n, const KeyedOrder& order);

}  // namespace zel::sort
