-- word-freq: the 20 most frequent words of a 20 MB text, case folded.
-- Mechanism: string.lower, string.gmatch over %S+, a table of counts, table.sort with a
-- comparison function.
local function main()
  local f = assert(io.open("data/words20m.txt", "rb"))
  local text = f:read("a"):lower()
  f:close()
  local counts, total, distinct = {}, 0, 0
  for w in text:gmatch("%S+") do
    total = total + 1
    local n = counts[w]
    if n then counts[w] = n + 1 else counts[w] = 1; distinct = distinct + 1 end
  end
  local pairs_ = {}
  for w, n in pairs(counts) do pairs_[#pairs_ + 1] = {w, n} end
  table.sort(pairs_, function(a, b) return a[2] > b[2] end)
  local out = {"word-freq", total, distinct}
  for i = 1, 20 do
    out[#out + 1] = pairs_[i][1]
    out[#out + 1] = pairs_[i][2]
  end
  print(table.concat(out, " "))
end

main()
