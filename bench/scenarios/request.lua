-- One request shape for every wrk scenario, taken from the environment the harness sets:
--   BENCH_METHOD     request method (default GET)
--   BENCH_BODY_FILE  file whose bytes are the request body (optional)
--   BENCH_HEADERS    extra header lines, separated by "\n", each "Name: value" (optional)
local method = os.getenv("BENCH_METHOD")
if method and method ~= "" then
  wrk.method = method
end

local body_file = os.getenv("BENCH_BODY_FILE")
if body_file and body_file ~= "" then
  local f = assert(io.open(body_file, "rb"))
  wrk.body = f:read("*a")
  f:close()
end

local extra = os.getenv("BENCH_HEADERS")
if extra and extra ~= "" then
  for line in extra:gmatch("[^\n]+") do
    local name, value = line:match("^([^:]+):%s*(.*)$")
    if name then
      wrk.headers[name] = value
    end
  end
end
