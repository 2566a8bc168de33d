-- csv-groups: per-region sums of the amount column of a 5 MB CSV file.
-- Mechanism: a CSV line parser written with string.find (Lua has no CSV library; fields
-- hold no line ends here), all rows read into a table, a table of sums.
local function parse_line(s)
  local fields, pos = {}, 1
  while true do
    if s:sub(pos, pos) == '"' then
      local parts, i = {}, pos + 1
      while true do
        local q = assert(s:find('"', i, true))
        parts[#parts + 1] = s:sub(i, q - 1)
        if s:sub(q + 1, q + 1) == '"' then
          parts[#parts + 1] = '"'
          i = q + 2
        else
          pos = q + 1
          break
        end
      end
      fields[#fields + 1] = table.concat(parts)
    else
      local c = s:find(",", pos, true)
      if not c then
        fields[#fields + 1] = s:sub(pos)
        return fields
      end
      fields[#fields + 1] = s:sub(pos, c - 1)
      pos = c
    end
    if s:sub(pos, pos) ~= "," then return fields end
    pos = pos + 1
  end
end

local function main()
  local rows = {}
  for line in io.lines("data/sales5m.csv") do rows[#rows + 1] = parse_line(line) end
  local sums, groups = {}, {}
  for i = 2, #rows do
    local g = rows[i][2]
    local s = sums[g]
    if not s then groups[#groups + 1] = g; s = 0 end
    sums[g] = s + tonumber(rows[i][4])
  end
  table.sort(groups)
  local check, most = 0, 0
  for _, g in ipairs(groups) do
    check = (check * 31 + sums[g]) % 1000003
    if sums[g] > most then most = sums[g] end
  end
  print(table.concat({"csv-groups", #rows - 1, #groups, most, check}, " "))
end

main()
