-- The line: jobs and their serial numbers, the stations, the blocks of
-- numbers leased to them, their attempts and their latest heartbeat.

-- A production job: one image (pinned by its SHA-256) and the serial
-- numbers its devices get. A device keeps 16 bits of its number.
CREATE TABLE jobs (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name         text NOT NULL UNIQUE CHECK (name ~ '^[A-Za-z0-9._-]{1,64}$'),
    image_file   text NOT NULL,
    image_sha256 text NOT NULL CHECK (image_sha256 ~ '^[0-9a-f]{64}$'),
    image_size   bigint NOT NULL CHECK (image_size >= 0),
    serial_first integer NOT NULL CHECK (serial_first BETWEEN 0 AND 65535),
    serial_last  integer NOT NULL CHECK (serial_last BETWEEN serial_first AND 65535),
    -- At most this many numbers of the range are ever handed out.
    quantity     integer NOT NULL CHECK (quantity > 0),
    lease_size   integer NOT NULL CHECK (lease_size BETWEEN 1 AND 4096),
    -- Fresh numbers go on from here; handed_out counts them (a returned
    -- number goes out again without counting twice).
    next_serial  integer NOT NULL CHECK (next_serial BETWEEN serial_first AND serial_last + 1),
    handed_out   integer NOT NULL DEFAULT 0 CHECK (handed_out BETWEEN 0 AND quantity),
    created_at   timestamptz NOT NULL DEFAULT now()
);

-- A station knows its token; the line keeps only the token's SHA-256.
CREATE TABLE stations (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name         text NOT NULL UNIQUE CHECK (name ~ '^[A-Za-z0-9._-]{1,64}$'),
    token_sha256 text NOT NULL UNIQUE CHECK (token_sha256 ~ '^[0-9a-f]{64}$'),
    created_at   timestamptz NOT NULL DEFAULT now()
);

-- A block of numbers handed to a station.
CREATE TABLE leases (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    job_id     bigint NOT NULL REFERENCES jobs,
    station_id bigint NOT NULL REFERENCES stations,
    created_at timestamptz NOT NULL DEFAULT now()
);

-- Each number of each lease. A number is held by one lease at a time: the
-- index below refuses a second holder, whatever the server does.
CREATE TABLE lease_serials (
    lease_id    bigint NOT NULL REFERENCES leases,
    job_id      bigint NOT NULL REFERENCES jobs,
    serial      integer NOT NULL,
    returned_at timestamptz,  -- given back unused
    PRIMARY KEY (lease_id, serial)
);
CREATE UNIQUE INDEX lease_serials_held ON lease_serials (job_id, serial) WHERE returned_at IS NULL;

-- Numbers given back, handed out again before fresh ones.
CREATE TABLE returned_serials (
    job_id bigint NOT NULL REFERENCES jobs,
    serial integer NOT NULL,
    PRIMARY KEY (job_id, serial)
);

-- One programming attempt, as the station's production log has it. Stored
-- once per attempt id, however often the station sends it.
CREATE TABLE attempts (
    attempt_id      uuid PRIMARY KEY,
    station_id      bigint NOT NULL REFERENCES stations,
    job_id          bigint NOT NULL REFERENCES jobs,
    program         text NOT NULL,
    program_version text NOT NULL,
    logged_at       timestamptz NOT NULL,  -- the log line's time, when the attempt ended
    host            text NOT NULL,
    slot            integer NOT NULL,  -- 0: none
    device_path     text NOT NULL,
    vid_pid         text NOT NULL,
    image_file      text NOT NULL,
    image_crc32     text NOT NULL,  -- empty when no image was read
    image_sha256    text NOT NULL,
    serial          bigint,  -- null when none was written
    result_code     integer,  -- the program's own number, for older readers
    result_text     text NOT NULL,
    times_left      integer,
    duration_ms     bigint NOT NULL CHECK (duration_ms >= 0),
    outcome_code    integer NOT NULL,
    outcome_name    text NOT NULL,
    outcome_step    text NOT NULL,
    outcome_detail  text NOT NULL,
    received_at     timestamptz NOT NULL DEFAULT now(),
    -- A pass of a serial number that had passed before in the job: the first
    -- pass's attempt. Such devices are flagged, never dropped.
    duplicate_of    uuid REFERENCES attempts
);
CREATE INDEX attempts_job_serial ON attempts (job_id, serial);
CREATE INDEX attempts_duplicates ON attempts (job_id) WHERE duplicate_of IS NOT NULL;

-- The first pass of each serial number in a job.
CREATE TABLE first_passes (
    job_id     bigint NOT NULL REFERENCES jobs,
    serial     bigint NOT NULL,
    attempt_id uuid NOT NULL REFERENCES attempts,
    PRIMARY KEY (job_id, serial)
);

-- Each station's latest heartbeat.
CREATE TABLE heartbeats (
    station_id      bigint PRIMARY KEY REFERENCES stations,
    received_at     timestamptz NOT NULL,
    job             text NOT NULL,
    slots_busy      integer NOT NULL,
    passes          bigint NOT NULL,
    fails           bigint NOT NULL,
    numbers_left    integer NOT NULL,
    image_sha256    text NOT NULL,
    program_version text NOT NULL
);
