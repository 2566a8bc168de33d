-- sort-records: sort 1,000,000 records (id, key) by their key, keys from a Park-Miller LCG.
-- Mechanism: table.sort with a comparison function.
local function main()
  local seed, records = 12345, {}
  for i = 1, 1000000 do
    seed = seed * 16807 % 2147483647
    records[i] = {i, seed}
  end
  table.sort(records, function(a, b) return a[2] < b[2] end)
  local check = 0
  for k = 1, #records, 1000 do check = (check * 31 + records[k][1]) % 1000003 end
  print(table.concat({"sort-records", #records, records[1][1], records[#records][1], check}, " "))
end

main()
