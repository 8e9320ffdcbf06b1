-- Per-board key/value settings tables, one row per device, category and
-- key. Safe to run at every start: nothing is made twice.

CREATE TABLE IF NOT EXISTS device_configs_2_0_mesh (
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

CREATE TABLE IF NOT EXISTS device_configs_2_0_star (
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
CREATE INDEX IF NOT EXISTS idx_device_configs_2_0_star_device_category ON device_configs_2_0_star(device_id, category);

CREATE TABLE IF NOT EXISTS device_configs_2_0_star_2w_600 (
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
CREATE INDEX IF NOT EXISTS idx_device_configs_2_0_star_2w_600_device_category ON device_configs_2_0_star_2w_600(device_id, category);

CREATE TABLE IF NOT EXISTS device_configs_1_0_star (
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
CREATE INDEX IF NOT EXISTS idx_device_configs_1_0_star_device_category ON device_configs_1_0_star(device_id, category);

CREATE TABLE IF NOT EXISTS device_configs_1_0_mesh (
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
CREATE INDEX IF NOT EXISTS idx_device_configs_1_0_mesh_device_category ON device_configs_1_0_mesh(device_id, category);

CREATE TABLE IF NOT EXISTS device_configs_fpga (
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
CREATE INDEX IF NOT EXISTS idx_device_configs_fpga_device_category ON device_configs_fpga(device_id, category);
