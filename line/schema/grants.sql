-- The two roles the line's programs log in through, applied by `init` after
-- the numbered files, every time (it only adds what is missing). They cannot
-- log in themselves: give each program a login role of its own that is a
-- member, e.g.
--   CREATE ROLE line_server LOGIN IN ROLE rv31k508_line_server;
--   CREATE ROLE line_dashboard LOGIN IN ROLE rv31k508_line_reader;
-- Creating the two needs CREATEROLE the first time; the grants need the
-- tables' owner (the role that runs `init`).
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'rv31k508_line_server') THEN
        CREATE ROLE rv31k508_line_server NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'rv31k508_line_reader') THEN
        CREATE ROLE rv31k508_line_reader NOLOGIN;
    END IF;
END
$$;

-- The server: exactly what the API does, no DDL, no deletes but the pool's.
GRANT USAGE ON SCHEMA public TO rv31k508_line_server;
GRANT SELECT ON schema_version, jobs, stations, leases, lease_serials, returned_serials, attempts, first_passes,
    heartbeats TO rv31k508_line_server;
GRANT UPDATE (next_serial, handed_out) ON jobs TO rv31k508_line_server;
GRANT INSERT ON leases, lease_serials, attempts, first_passes, heartbeats TO rv31k508_line_server;
GRANT UPDATE (returned_at) ON lease_serials TO rv31k508_line_server;
GRANT INSERT, DELETE ON returned_serials TO rv31k508_line_server;
GRANT UPDATE (duplicate_of) ON attempts TO rv31k508_line_server;
GRANT UPDATE (received_at, job, slots_busy, passes, fails, numbers_left, image_sha256, program_version)
    ON heartbeats TO rv31k508_line_server;
-- The dashboard's counts, kept with each upload.
GRANT SELECT, INSERT ON attempt_counts TO rv31k508_line_server;
GRANT UPDATE (attempts) ON attempt_counts TO rv31k508_line_server;
GRANT EXECUTE ON FUNCTION count_attempts(uuid[]) TO rv31k508_line_server;

-- A dashboard: reads everything but the token hashes; asks whose a token is.
GRANT USAGE ON SCHEMA public TO rv31k508_line_reader;
GRANT SELECT ON schema_version, jobs, leases, lease_serials, returned_serials, attempts, first_passes,
    heartbeats, attempt_counts TO rv31k508_line_reader;
GRANT SELECT (id, name, created_at) ON stations, viewers TO rv31k508_line_reader;
GRANT EXECUTE ON FUNCTION viewer_of_token(text) TO rv31k508_line_reader;
