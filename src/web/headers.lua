-- Run by lighttpd's mod_magnet as every answer starts, its own error pages
-- among them (a request it could not parse reaches no other module): an
-- answer that does not name its own policy is taken for what its
-- Content-Type says and shown in a sandbox, where it can run nothing.
local header = lighty.r.resp_header
if header["X-Content-Type-Options"] == nil then
  header["X-Content-Type-Options"] = "nosniff"
end
if header["Content-Security-Policy"] == nil then
  header["Content-Security-Policy"] = "sandbox; default-src 'none'"
end
return 0
