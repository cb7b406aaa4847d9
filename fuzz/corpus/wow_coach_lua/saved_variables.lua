VelkaroPvPCoachLog = {
	["sessions"] = {
		{
			["char"] = "Arel",
			["start"] = 1745263925,
			["events"] = {
				{
					["kind"] = "prompt",
					["t"] = 1.5,
					["spell"] = "\232\130\190\229\135\187",
				}, -- [1]
				{ kind = 'hit', [3] = true, false, nil, -0, .5e1 }, -- [2]
			},
		}, -- [1]
	},
}
Other = "x"
