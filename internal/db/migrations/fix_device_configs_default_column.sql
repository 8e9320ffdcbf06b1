-- Runs only while device_configs_2_0_mesh has a `default_value` column in
-- place of `default`: the table is made again with the right column and its
-- rows are kept, default_value moving into "default". All or nothing.
BEGIN;
CREATE TEMP TABLE device_configs_2_0_mesh_rows AS
    SELECT id, device_id, category, key, value, type, required, default_value AS "default",
           options, hint, created_at, updated_at
    FROM device_configs_2_0_mesh;
DROP TABLE device_configs_2_0_mesh;
CREATE TABLE device_configs_2_0_mesh (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id INTEGER NOT NULL,
    category TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    type TEXT,
    required BOOLEAN DEFAULT 0,
    "default" TEXT,
    options TEXT,
    hint TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(device_id, category, key)
);
CREATE INDEX IF NOT EXISTS idx_device_configs_2_0_mesh_device_category ON device_configs_2_0_mesh(device_id, category);
INSERT OR REPLACE INTO device_configs_2_0_mesh (id, device_id, category, key, value, type, required, "default", options, hint, created_at, updated_at)
    SELECT id, device_id, category, key, value, type, required, "default", options, hint, created_at, updated_at FROM temp.device_configs_2_0_mesh_rows ORDER BY id;
DROP TABLE temp.device_configs_2_0_mesh_rows;
COMMIT;
