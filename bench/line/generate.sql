-- A year of production for the dashboard's scale benchmark, set-based (no
-- row-by-row inserts): psql -v rows=N -v stations=S -f generate.sql on a
-- database that `rv31k508-line init` prepared and that holds nothing yet.
--
-- N attempts (default 10000) spread evenly over the year that ends now, on S
-- stations (default 8), three shifts a day. Jobs of 63000 attempts follow
-- each other, each numbering its devices from 0x0100 (the reserved numbers
-- passed over). The mix: 94 % pass; erase, write, read-back and open
-- failures; a few failures after the number was written (it is lost);
-- operator stops. bench-3 erases worse than the others. Three devices pass
-- a second time, one of them in the current job (the alarm). Then the first
-- passes, the jobs' numbers, the stations' heartbeats and the dashboard's
-- counts (recount_attempts, as the migration does for attempts stored
-- before it).
--
-- Runs as a superuser: the bulk load skips the foreign-key triggers
-- (session_replication_role), whose checks the generator's own joins make
-- true.
\set ON_ERROR_STOP on
\if :{?rows}
\else
\set rows 10000
\endif
\if :{?stations}
\else
\set stations 8
\endif
\set per_job 63000

SET session_replication_role = replica;
SET synchronous_commit = off;
SET maintenance_work_mem = '512MB';

INSERT INTO stations (name, token_sha256)
SELECT 'bench-' || s, encode(sha256(convert_to('bench-' || s, 'UTF8')), 'hex')
  FROM generate_series(1, :stations) AS s;

INSERT INTO jobs (name, image_file, image_sha256, image_size, serial_first, serial_last, quantity, lease_size,
                  next_serial, handed_out, created_at)
SELECT 'mouse-' || lpad(j::text, 4, '0'), 'mouse-fw-2.' || j || '.hex',
       encode(sha256(convert_to('firmware ' || j, 'UTF8')), 'hex'), 14336, 256, 65534, :per_job, 32, 256, 0,
       now() - interval '366 days' + make_interval(days => (j::bigint * :per_job * 365 / :rows)::int)
  FROM generate_series(0, (:rows - 1) / :per_job) AS j;

-- What becomes of an attempt: a number 0..999 per attempt picks a row.
CREATE TEMP TABLE mix (lo integer, hi integer, code integer, name text, step text, writes_serial boolean);
INSERT INTO mix VALUES
    (0, 940, 0, 'passed', '', true),
    (940, 955, 14, 'erase-failed', 'erase', false),
    (955, 967, 15, 'write-failed', 'write passes', false),
    (967, 977, 16, 'read-back-failed', 'read-back passes', false),
    (977, 985, 10, 'device-open-failed', 'open device', false),
    (985, 989, 17, 'info-block-rejected', 'information block', true),
    (989, 992, 18, 'finish-rejected', 'finish', true),
    (992, 997, 1, 'stopped', 'read-back passes', false),
    (997, 1000, 11, 'no-times-left', 'times left', false);

CREATE TEMP TABLE base AS
SELECT (SELECT min(id) FROM stations) AS station0, (SELECT min(id) FROM jobs) AS job0, now() AS until;

-- In pieces of a million, each its own transaction, so progress shows.
SELECT format($f$
INSERT INTO attempts (attempt_id, station_id, job_id, program, program_version, logged_at, host, slot, device_path,
                      vid_pid, image_file, image_crc32, image_sha256, serial, result_code, result_text, times_left,
                      duration_ms, outcome_code, outcome_name, outcome_step, outcome_detail, received_at)
SELECT md5('attempt-' || g.n)::uuid, b.station0 + g.s, b.job0 + (g.n - 1) / %2$s, 'RV31K508_MP_Tool', '1.0.0', g.t,
       'bench-' || (g.s + 1) || '-pc', 1 + (g.n / %3$s) %% 8, '0003:0603:A014.00' || (10 + g.n %% 8) || '/0',
       '0603:A014', 'mouse-fw.hex', '5d41402a', repeat('ab', 32),
       CASE WHEN m.writes_serial THEN g.v + (g.v >= 4660)::int + (g.v + 1 >= 43605)::int END,
       CASE m.code WHEN 0 THEN 0 WHEN 1 THEN 1 ELSE 2 END,
       CASE m.code WHEN 0 THEN 'Successful' WHEN 1 THEN 'Stop' ELSE 'Burn fail' END,
       40, CASE WHEN m.code = 0 THEN 2100 + g.n %% 400 ELSE 600 + g.n %% 900 END, m.code, m.name,
       m.step, CASE WHEN m.code IN (0, 1) THEN '' ELSE m.step || ' request: ioctl HIDIOCSFEATURE: Broken pipe' END,
       g.t + interval '2 seconds'
  FROM base b,
       LATERAL (SELECT n, n %% %3$s AS s, 256 + (n - 1) %% %2$s AS v,
                       b.until - (%4$s - n) * (interval '365 days' / %4$s)
                           - make_interval(secs => (n * 7919 %% 1000) / 1000.0) AS t,
                       -- bench-3 (s = 2) erases worse than the others
                       CASE WHEN n %% %3$s = 2 AND (hashint8(n)::bigint & 2147483647) %% 1000 BETWEEN 900 AND 929
                            THEN 945 ELSE (hashint8(n)::bigint & 2147483647) %% 1000 END AS h
                  FROM generate_series(%1$s::bigint, least(%1$s::bigint + 999999, %4$s)) AS n) AS g
  JOIN mix m ON g.h >= m.lo AND g.h < m.hi
$f$, lo, :per_job, :stations, :rows)
  FROM generate_series(1, :rows, 1000000) AS lo
\gexec

-- Three devices passed a second time on another station, hours later (or
-- now, for the newest): the dashboard's alarm.
WITH picks AS (
    SELECT DISTINCT ON (k) a.*
      FROM unnest(ARRAY[:rows / 3, :rows / 2, :rows - 40]) AS k
     CROSS JOIN LATERAL generate_series(k::bigint, k + 30) AS n
      JOIN attempts a ON a.attempt_id = md5('attempt-' || n)::uuid
     WHERE a.outcome_code = 0 AND a.serial IS NOT NULL
     ORDER BY k, n)
INSERT INTO attempts (attempt_id, station_id, job_id, program, program_version, logged_at, host, slot, device_path,
                      vid_pid, image_file, image_crc32, image_sha256, serial, result_code, result_text, times_left,
                      duration_ms, outcome_code, outcome_name, outcome_step, outcome_detail, received_at,
                      duplicate_of)
SELECT md5('duplicate-' || a.attempt_id)::uuid, (SELECT min(id) FROM stations) + 1, a.job_id, a.program,
       a.program_version, least(a.logged_at + interval '3 hours', now()), 'bench-2-pc', 4, a.device_path, a.vid_pid,
       a.image_file, a.image_crc32, a.image_sha256, a.serial, 0, 'Successful', 39, 2200, 0, 'passed', '', '',
       least(a.logged_at + interval '3 hours', now()), a.attempt_id
  FROM picks a;

INSERT INTO first_passes (job_id, serial, attempt_id)
SELECT job_id, serial, attempt_id FROM attempts
 WHERE outcome_code = 0 AND serial IS NOT NULL AND duplicate_of IS NULL;

UPDATE jobs j SET next_serial = u.last + 1, handed_out = u.used
  FROM (SELECT job_id, max(serial) AS last, count(serial) AS used FROM attempts GROUP BY job_id) u
 WHERE u.job_id = j.id;

INSERT INTO heartbeats (station_id, received_at, job, slots_busy, passes, fails, numbers_left, image_sha256,
                        program_version)
SELECT s.id, now(), (SELECT name FROM jobs ORDER BY id DESC LIMIT 1), 6, 0, 0, 24, repeat('ab', 32), '1.0.0'
  FROM stations s;

SELECT recount_attempts();
VACUUM ANALYZE;
SELECT count(*) AS attempts, (SELECT count(*) FROM jobs) AS jobs,
       (SELECT count(*) FROM attempts WHERE duplicate_of IS NOT NULL) AS passed_twice
  FROM attempts;
