-- The dashboard: who may look at it, and what keeps its figures quick on a
-- line that has stored millions of attempts.

-- A viewer of the dashboard knows its token; the line keeps only the token's
-- SHA-256, as for stations.
CREATE TABLE viewers (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name         text NOT NULL UNIQUE CHECK (name ~ '^[A-Za-z0-9._-]{1,64}$'),
    token_sha256 text NOT NULL UNIQUE CHECK (token_sha256 ~ '^[0-9a-f]{64}$'),
    created_at   timestamptz NOT NULL DEFAULT now()
);

-- The viewer a token's hash belongs to, or null. The dashboard's role may
-- ask about the one token it was given, never list the hashes.
CREATE FUNCTION viewer_of_token(hash text) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
    AS $$ SELECT name FROM viewers WHERE token_sha256 = hash $$;
REVOKE ALL ON FUNCTION viewer_of_token(text) FROM PUBLIC;

-- The quarter hour an attempt counts in. Quarter hours from a UTC origin:
-- every time zone's hours and days are whole buckets.
CREATE FUNCTION attempt_bucket(logged timestamptz) RETURNS timestamptz
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$ SELECT date_bin('15 minutes', logged, timestamptz '2000-01-01 00:00:00+00') $$;

-- Attempts per quarter hour, station, job and result code: the line's
-- figures (today, per hour, by reason) are sums over a few thousand of
-- these rows instead of counts over millions of attempts. Kept by the
-- server in the transaction that stores the attempts, so it always agrees
-- with them.
CREATE TABLE attempt_counts (
    bucket       timestamptz NOT NULL,
    station_id   bigint NOT NULL REFERENCES stations,
    job_id       bigint NOT NULL REFERENCES jobs,
    outcome_code integer NOT NULL,
    attempts     bigint NOT NULL CHECK (attempts > 0),
    PRIMARY KEY (bucket, station_id, job_id, outcome_code)
);

-- Counts the attempts just stored (their ids). In key order, so two uploads
-- that share buckets wait for each other rather than deadlock.
CREATE FUNCTION count_attempts(ids uuid[]) RETURNS void
    LANGUAGE sql
    AS $$
    INSERT INTO attempt_counts (bucket, station_id, job_id, outcome_code, attempts)
    SELECT attempt_bucket(logged_at), station_id, job_id, outcome_code, count(*)
      FROM attempts WHERE attempt_id = ANY(ids)
     GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4
    ON CONFLICT (bucket, station_id, job_id, outcome_code)
    DO UPDATE SET attempts = attempt_counts.attempts + EXCLUDED.attempts
    $$;
REVOKE ALL ON FUNCTION count_attempts(uuid[]) FROM PUBLIC;

-- Counts every stored attempt anew: for the attempts stored before this
-- version, and for a bulk load that bypassed the server.
CREATE FUNCTION recount_attempts() RETURNS void
    LANGUAGE sql
    AS $$
    DELETE FROM attempt_counts;
    INSERT INTO attempt_counts (bucket, station_id, job_id, outcome_code, attempts)
    SELECT attempt_bucket(logged_at), station_id, job_id, outcome_code, count(*)
      FROM attempts GROUP BY 1, 2, 3, 4;
    $$;
REVOKE ALL ON FUNCTION recount_attempts() FROM PUBLIC;
SELECT recount_attempts();

-- What the views read by time: the newest attempts and a time range (the
-- export), and one station's attempts.
CREATE INDEX attempts_logged ON attempts (logged_at);
CREATE INDEX attempts_station_logged ON attempts (station_id, logged_at);
